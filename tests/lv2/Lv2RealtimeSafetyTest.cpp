// run() allocates nothing: an instance of the LV2 adapter (the code the bundle's run() calls)
// renders while the counting allocator is armed, through every state of the signal path, with
// ports connected and unconnected, control values changing, and time:Position records of every
// kind on the control port. The sequences are built before counting starts, as a host's are.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "effect/EngineState.h"
#include "lv2/TarvolinInstance.h"
#include "tests/lv2/PositionSequence.h"
#include "tests/lv2/UridTable.h"
#include "tests/support/CountingAllocator.h"

namespace vexal::test {
namespace {

TEST(Lv2RealtimeSafety, RunAllocatesNothing) {
  UridTable urids;
  const LV2_Feature* features[] = {urids.mapFeature(), nullptr};
  auto instance = std::make_unique<lv2::TarvolinInstance>(features);
  instance->activate();

  constexpr std::uint32_t maxFrames = 20000;
  std::vector<float> left(maxFrames), right(maxFrames);
  float delay = 399.0f, depth = 0.5f, keyOn = 0.6f, keyOff = 0.1f, latency = 0.0f;
  // Blocks in turn: 20000 to cross the sub-block limit; loud blocks, then quiet ones.
  constexpr std::uint32_t blockFrames[] = {256, 300, 512, 20000, 64, 1, 0};
  constexpr int blocks = 28;
  std::vector<PositionSequence> sequences;
  sequences.reserve(blocks);
  const float halfSpeed = 0.5f;
  const float nanSpeed = std::numeric_limits<float>::quiet_NaN();
  std::int64_t frame = 0;
  for (int block = 0; block < blocks; ++block) {
    sequences.emplace_back(urids);
    if (block % 4 == 0) sequences.back().addPosition(0, frame, 1.0f);
    if (block % 4 == 1) sequences.back().addPosition(7, nullptr, &halfSpeed);
    if (block == 13) sequences.back().addPosition(0, 0, 1.0f);  // back to the start
    if (block == 21) sequences.back().addPosition(3, nullptr, &nanSpeed);
    frame += blockFrames[block % 7];
  }

  std::set<std::int32_t> statesSeen;
  std::vector<std::int32_t> stateTrace;
  stateTrace.reserve(blocks);
  long allocated = 0;
  long released = 0;
  {
    AllocationCount count;
    for (int block = 0; block < blocks; ++block) {
      const std::uint32_t frames = blockFrames[block % 7];
      const float level = block < 10 ? 0.9f : 0.0f;
      for (std::uint32_t i = 0; i < frames; ++i) left[i] = right[i] = level;
      // Every port connected, in place; every seventh block the controls and the control port
      // are left unconnected, every fifth an audio port.
      const bool controls = block % 7 != 3;
      instance->connect(lv2::inLeft, left.data());
      instance->connect(lv2::inRight, right.data());
      instance->connect(lv2::outLeft, left.data());
      instance->connect(lv2::outRight, block % 5 == 4 ? nullptr : right.data());
      instance->connect(lv2::delay, controls ? &delay : nullptr);
      instance->connect(lv2::depth, controls ? &depth : nullptr);
      instance->connect(lv2::keyOn, controls ? &keyOn : nullptr);
      instance->connect(lv2::keyOff, controls ? &keyOff : nullptr);
      instance->connect(lv2::latency, &latency);
      instance->connect(lv2::control, controls ? sequences[block].header() : nullptr);
      instance->run(frames);
      depth = block % 2 == 0 ? 0.25f : 0.5f;
      stateTrace.push_back(instance->engine().state().engineState);
    }
    allocated = count.allocated();
    released = count.released();
  }
  statesSeen.insert(stateTrace.begin(), stateTrace.end());
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(latency, 256.0f);
  EXPECT_EQ(statesSeen,
            (std::set<std::int32_t>{engine::idle, engine::countingDown, engine::modulating}))
      << "the calls must pass through every state of the signal path";
}

}  // namespace
}  // namespace vexal::test
