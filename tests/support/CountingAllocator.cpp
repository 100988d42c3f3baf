// Replaces the process's global allocation functions with counting ones (see CountingAllocator.h).
// Linked into a test executable once; nothing else there may replace them.
#include "tests/support/CountingAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/host/SanitizedBuild.h"

namespace vexal::test::allocationCounter {
// While false, neither tally moves; relaxed ordering makes these plain counts that give no
// ordering between threads.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
}  // namespace vexal::test::allocationCounter

namespace {

using vexal::test::allocationCounter::allocations;
using vexal::test::allocationCounter::counting;
using vexal::test::allocationCounter::releases;

void noteAllocation() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
// Freeing null is not counted as a release.
void noteRelease(void* p) {
  if (p != nullptr && counting.load(std::memory_order_relaxed)) {
    releases.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocateOrNull(std::size_t size) {
  noteAllocation();
  // A zero-size request becomes one byte, so operator new still gets a distinct non-null block.
  return std::malloc(size == 0 ? 1 : size);
}
void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) {
  noteAllocation();
  void* p = nullptr;
  // posix_memalign needs an alignment that is a multiple of the pointer size, so on a 64-bit host
  // a request for 4 is raised to 8.
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
void* allocate(std::size_t size) {
  if (void* p = allocateOrNull(size)) return p;
  throw std::bad_alloc();
}
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (void* p = allocateAlignedOrNull(size, alignment)) return p;
  throw std::bad_alloc();
}
void release(void* p) {
  noteRelease(p);
  std::free(p);
}

}  // namespace

// --- Every form of the global operator new and delete ---
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms return null where the others throw std::bad_alloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAlignedOrNull(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAlignedOrNull(size, a);
}
// Every delete form ends in free; the size and alignment arguments are ignored because malloc and
// posix_memalign blocks are both released by free.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#if !VEXAL_TEST_SANITIZED
// --- The C allocation functions, forwarded to the C library's own ---
extern "C" {
// The C library's internal entry points, so the replacements below do not call malloc and recurse
// into themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  noteAllocation();
  return __libc_calloc(count, size);
}
// Each realloc call counts as one allocation whatever it does with p, and no release is noted for
// the old block.
void* realloc(void* p, std::size_t size) noexcept {
  noteAllocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
// Served by the same memalign entry point as memalign.
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  noteAllocation();
  // Returns the error code directly; for example, on a 64-bit host 24 is a multiple of 8, but 24 &
  // 23 is 16, so it is refused.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  // On failure *result is left unchanged.
  if (p == nullptr) return 12;  // ENOMEM
  *result = p;
  return 0;
}
// Counts the release before handing p to the C library, with null skipped by noteRelease.
void free(void* p) noexcept {
  noteRelease(p);
  __libc_free(p);
}
}
#endif
