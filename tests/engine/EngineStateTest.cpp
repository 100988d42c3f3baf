// The engine's state record: its initial values and the field-by-field equality.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <type_traits>

#include "effect/EngineState.h"
#include "effect/OnsetVibratoEngine.h"
#include "tests/engine/EngineStateComparison.h"

namespace vexal {
namespace {

// Tests copy whole states by value and compare them field by field; the two constants are pinned
// because test cases below hard-code them, such as blocks of 4744 and 4745 frames and the 1/2000
// triangle step.
static_assert(std::is_trivially_copyable_v<EngineState>);
static_assert(engine::maxSubBlockFrames == 4744);
static_assert(engine::triangleDivisor == 2000.0);

// A fresh engine has its write position 256 frames ahead of read position 0, which gives the
// 256-frame delay between input and output that the idle-output test expects.
TEST(EngineStateTest, StartsWithItsInitialValues) {
  const OnsetVibratoEngine engine;
  const EngineState& state = engine.state();
  EXPECT_EQ(state.writePosition, 256.0);
  EXPECT_EQ(state.readPosition, 0.0);
  EXPECT_EQ(state.targetPosition, 0.0);
  for (int slot = 0; slot < 5000; ++slot) {
    // Bytes are compared rather than values because EXPECT_EQ would also accept -0.0 as equal to
    // 0.0.
    ASSERT_EQ(std::memcmp(&state.leftRing[slot], "\0\0\0\0\0\0\0\0", 8), 0) << slot;  // +0.0
    ASSERT_EQ(std::memcmp(&state.rightRing[slot], "\0\0\0\0\0\0\0\0", 8), 0) << slot;
  }
  EXPECT_EQ(state.delayCountdown, 0);
  EXPECT_EQ(state.lfoDirection, +1);
  EXPECT_EQ(state.lfoPhaseCount, 2000);
  EXPECT_EQ(state.lfoAccumulator, 0);
  EXPECT_EQ(state.engineState, 0);
  EXPECT_EQ(state.modulation, 0.0);
  EXPECT_EQ(state.transportPosition, 0.0);
}

TEST(EngineStateTest, EqualityComparesBitsAndTakesAnyTwoNaNsAsEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const EngineState initial;
  EngineState other;
  EXPECT_TRUE(initial == other);

  // -0.0 compares equal to 0.0 as a double but differs in its sign bit, so the comparison must
  // report it; using the last slot checks that the loop reaches the end of the ring.
  other.rightRing[4999] = -0.0;
  EXPECT_STREQ(firstDifferingField(initial, other), "rightRing");
  other.rightRing[4999] = 0.0;

  EngineState a;
  EngineState b;
  a.modulation = nan;
  // Negating flips the NaN's sign bit, so the bits differ and the two only match through the
  // both-NaN rule.
  b.modulation = -nan;
  EXPECT_TRUE(a == b);
  b.modulation = 0.0;
  EXPECT_STREQ(firstDifferingField(a, b), "modulation");

  other.lfoPhaseCount = 1999;
  EXPECT_STREQ(firstDifferingField(initial, other), "lfoPhaseCount");
  EXPECT_FALSE(initial == other);
}

}  // namespace
}  // namespace vexal
