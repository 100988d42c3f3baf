// Counts the allocations of a test executable: CountingAllocator.cpp, linked into it, replaces
// every form of the global operator new and delete and, in plain builds, the C allocation
// functions (a sanitizer brings its own allocator, so sanitized builds count operator new and
// delete only). Counting is armed while an AllocationCount exists.
#pragma once

#include <atomic>

namespace vexal::test {

namespace allocationCounter {
extern std::atomic<bool> counting;
extern std::atomic<long> allocations;
extern std::atomic<long> releases;
}  // namespace allocationCounter

// Arms the counters for the lifetime of the object.
class AllocationCount {
 public:
  AllocationCount() {
    allocationCounter::allocations = 0;
    allocationCounter::releases = 0;
    allocationCounter::counting = true;
  }
  ~AllocationCount() { allocationCounter::counting = false; }
  long allocated() const { return allocationCounter::allocations.load(); }
  long released() const { return allocationCounter::releases.load(); }
};

}  // namespace vexal::test
