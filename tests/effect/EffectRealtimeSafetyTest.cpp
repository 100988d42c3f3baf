// The audio-thread calls allocate nothing: the global allocation functions of this test binary are
// replaced by counting ones, and render and parameter calls run while the count is armed, through
// every state of the signal path. The counting functions: tests/support/CountingAllocator.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "effect/OnsetVibratoEffect.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/SanitizedBuild.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {
namespace {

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
