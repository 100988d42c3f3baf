// The audio-thread calls allocate nothing: the global allocation functions of this test binary are
// replaced by counting ones, and render and parameter calls run while the count is armed, through
// every state of the signal path.
//
// A sanitizer brings its own allocator, so in sanitized builds only operator new and delete are
// counted; plain builds count the C allocation functions as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "effect/OnsetVibratoEffect.h"
#include "tests/support/SanitizedBuild.h"
#include "tests/support/ScriptedHost.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

void noteAllocation() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
void noteRelease(void* p) {
  if (p != nullptr && counting.load(std::memory_order_relaxed)) {
    releases.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocateOrNull(std::size_t size) {
  noteAllocation();
  return std::malloc(size == 0 ? 1 : size);
}
void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) {
  noteAllocation();
  void* p = nullptr;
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
void* realloc(void* p, std::size_t size) noexcept {
  noteAllocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  noteAllocation();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *result = p;
  return 0;
}
void free(void* p) noexcept {
  noteRelease(p);
  __libc_free(p);
}
}
#endif

namespace vexal::test {
namespace {

// Arms the counters for the lifetime of the object.
class AllocationCount {
 public:
  AllocationCount() {
    allocations = 0;
    releases = 0;
    counting = true;
  }
  ~AllocationCount() { counting = false; }
  long allocated() const { return allocations.load(); }
  long released() const { return releases.load(); }
};

TEST(EffectRealtimeSafety, CountingCatchesAnAllocation) {
  long seen = 0;
  {
    // Through a volatile pointer, so that the compiler cannot elide the pairs.
    static void* volatile sink = nullptr;
    AllocationCount count;
    sink = ::operator new(16);
    ::operator delete(sink);
    sink = std::malloc(16);
    std::free(sink);
    seen = count.allocated();
  }
  EXPECT_GE(seen, VEXAL_TEST_SANITIZED ? 1 : 2);
}

TEST(EffectRealtimeSafety, RenderAndParameterCallsAllocateNothing) {
  scriptedHost.reset();
  // Built before counting starts, as the entry does; from here on only the descriptor is used.
  auto effect = std::make_unique<OnsetVibratoEffect>(&ScriptedHost::callback);
  EffectDescriptor* descriptor = effect->descriptor();

  constexpr std::int32_t maxFrames = 20000;
  std::vector<float> floatLeft(maxFrames), floatRight(maxFrames);
  std::vector<double> doubleLeft(maxFrames), doubleRight(maxFrames);
  float* floatBuffers[2] = {floatLeft.data(), floatRight.data()};
  double* doubleBuffers[2] = {doubleLeft.data(), doubleRight.data()};
  // A short countdown, so that a few blocks pass through idle, counting down, modulating and back.
  descriptor->setParameterFn(descriptor, onsetVibrato::delay, 0.01f);  // 399 frames
  std::set<std::int32_t> statesSeen;
  std::vector<std::int32_t> stateTrace;
  stateTrace.reserve(64);

  long allocated = 0;
  long released = 0;
  {
    AllocationCount count;
    // Block lengths in turn, 20000 to cross the sub-block limit; loud blocks then quiet ones.
    constexpr std::int32_t blockFrames[] = {256, 300, 512, 20000, 64, 1, 0};
    for (int block = 0; block < 28; ++block) {
      const std::int32_t frames = blockFrames[block % 7];
      const double level = block < 10 ? 0.9 : 0.0;
      for (std::int32_t i = 0; i < frames; ++i) {
        floatLeft[i] = floatRight[i] = static_cast<float>(level);
        doubleLeft[i] = doubleRight[i] = level;
      }
      if (block % 2 == 0) {
        descriptor->renderFloatFn(descriptor, floatBuffers, floatBuffers, frames);
      } else {
        descriptor->renderDoubleFn(descriptor, doubleBuffers, doubleBuffers, frames);
      }
      for (std::int32_t index = -1; index <= 4; ++index) {
        const float value = descriptor->getParameterFn(descriptor, index);
        descriptor->setParameterFn(descriptor, index, value);
      }
      scriptedHost.transport.samplePosition += frames;
      stateTrace.push_back(effect->engine().state().engineState);
    }
    allocated = count.allocated();
    released = count.released();
  }
  statesSeen.insert(stateTrace.begin(), stateTrace.end());
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(statesSeen,
            (std::set<std::int32_t>{engine::idle, engine::countingDown, engine::modulating}))
      << "the calls must pass through every state of the signal path";
  EXPECT_EQ(stateTrace.back(), engine::idle);
}

}  // namespace
}  // namespace vexal::test
