// The fast engine against the literal one, in lockstep over random scenarios: every output sample
// (NaN equal to NaN) and the whole state after every call.
//
// The normal suite runs a short scenario. The long one (10^8 frames and more) is selected by the
// environment: VEXAL_DIFFERENTIAL_FRAMES=100000000 [VEXAL_DIFFERENTIAL_SEED=n] with
// --gtest_filter='EngineDifferential/*' (the SSE2 path and the one this processor runs).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Lockstep.h"
#include "effect/LiteralEngine.h"
#include "effect/OnsetVibratoEngine.h"

namespace vexal::test {
namespace {

std::int64_t environmentNumber(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

void printCoverage(const LockstepCoverage& c) {
  std::printf(
      "%lld calls, %lld frames (states 0/1/2 at call end: %lld / %lld / %lld), %lld onsets, "
      "%lld vibrato starts, %lld releases, %lld rewinds, %lld injected read positions\n",
      static_cast<long long>(c.calls), static_cast<long long>(c.frames),
      static_cast<long long>(c.framesInState[0]), static_cast<long long>(c.framesInState[1]),
      static_cast<long long>(c.framesInState[2]), static_cast<long long>(c.onsets),
      static_cast<long long>(c.vibratoStarts), static_cast<long long>(c.releases),
      static_cast<long long>(c.rewinds), static_cast<long long>(c.injections));
}

// The fast engine with the SSE2 code only, as on a processor without AVX2.
struct BaselineVectors : AllGuards {
  static constexpr bool wideVectors = false;
};

template <typename Engine>
class EngineDifferential : public ::testing::Test {};

struct PathNames {
  template <typename Engine>
  static std::string GetName(int) {
    if (std::is_same_v<Engine, OnsetVibratoEngine>) {
      return engine::processorHasAvx2() ? "WhatThisProcessorRuns_Avx2"
                                        : "WhatThisProcessorRuns_Sse2";
    }
    return "Sse2Only";
  }
};

using Paths = ::testing::Types<OnsetVibratoEngine, GuardedOnsetVibratoEngine<BaselineVectors>>;
TYPED_TEST_SUITE(EngineDifferential, Paths, PathNames);

TYPED_TEST(EngineDifferential, FastEngineMatchesTheLiteralOneOnRandomScenarios) {
  const std::int64_t frames = environmentNumber("VEXAL_DIFFERENTIAL_FRAMES", 3'000'000);
  const auto seed = static_cast<std::uint64_t>(environmentNumber("VEXAL_DIFFERENTIAL_SEED", 1));
  const LockstepResult result = runLockstep<TypeParam>(seed, frames);
  printCoverage(result.coverage);
  ASSERT_EQ(result.mismatch, std::nullopt);
  // The scenario must keep reaching what it is meant to exercise.
  const LockstepCoverage& c = result.coverage;
  EXPECT_GT(c.framesInState[0], frames / 20);
  EXPECT_GT(c.framesInState[1], frames / 20);
  EXPECT_GT(c.framesInState[2], frames / 20);
  EXPECT_GT(c.releases, 10);
  EXPECT_GT(c.rewinds, 10);
  EXPECT_GT(c.injections, 10);
}

// ---- Each guard matters: without it the fast engine departs from the literal one --------------

struct WithoutStepCheck : AllGuards {
  static constexpr bool stepIsOneEighth = false;
};
struct WithoutPositionPlusOneCheck : AllGuards {
  static constexpr bool positionPlusOneExact = false;
};
struct WithoutRunEndCheck : AllGuards {
  static constexpr bool runPositionsExact = false;
};
struct WithoutOnTargetCheck : AllGuards {
  static constexpr bool readOnTarget = false;
};
struct WithoutTieCheck : AllGuards {
  static constexpr bool stepNotATie = false;
};
struct WithoutBinadeCheck : AllGuards {
  static constexpr bool staysInBinade = false;
};
struct WithoutCountdownCheck : AllGuards {
  static constexpr bool countdownStaysPositive = false;
};
struct WithoutWholePositionCheck : AllGuards {
  static constexpr bool wholePositions = false;
};
struct WithoutBufferOverlapCheck : AllGuards {
  static constexpr bool buffersSameOrApart = false;
};
struct WithoutGlideLeavesPositionCheck : AllGuards {
  static constexpr bool glideLeavesPosition = false;
};
struct WithoutTwoSlotCheck : AllGuards {  // shows only where the four-frame code runs
  static constexpr bool tapsWithinTwoSlots = false;
};

template <typename Guards>
class EngineDifferentialMutant : public ::testing::Test {};

struct MutantNames {
  template <typename Guards>
  static std::string GetName(int) {
    if (std::is_same_v<Guards, WithoutStepCheck>) return "WithoutStepCheck";
    if (std::is_same_v<Guards, WithoutPositionPlusOneCheck>) return "WithoutPositionPlusOneCheck";
    if (std::is_same_v<Guards, WithoutRunEndCheck>) return "WithoutRunEndCheck";
    if (std::is_same_v<Guards, WithoutOnTargetCheck>) return "WithoutOnTargetCheck";
    if (std::is_same_v<Guards, WithoutTieCheck>) return "WithoutTieCheck";
    if (std::is_same_v<Guards, WithoutBinadeCheck>) return "WithoutBinadeCheck";
    if (std::is_same_v<Guards, WithoutCountdownCheck>) return "WithoutCountdownCheck";
    if (std::is_same_v<Guards, WithoutWholePositionCheck>) return "WithoutWholePositionCheck";
    if (std::is_same_v<Guards, WithoutGlideLeavesPositionCheck>) {
      return "WithoutGlideLeavesPositionCheck";
    }
    if (std::is_same_v<Guards, WithoutTwoSlotCheck>) return "WithoutTwoSlotCheck";
    return "WithoutBufferOverlapCheck";
  }
};

using Mutants =
    ::testing::Types<WithoutStepCheck, WithoutPositionPlusOneCheck, WithoutRunEndCheck,
                     WithoutOnTargetCheck, WithoutTieCheck, WithoutBinadeCheck,
                     WithoutCountdownCheck, WithoutWholePositionCheck, WithoutBufferOverlapCheck,
                     WithoutGlideLeavesPositionCheck, WithoutTwoSlotCheck>;
TYPED_TEST_SUITE(EngineDifferentialMutant, Mutants, MutantNames);

TYPED_TEST(EngineDifferentialMutant, DepartsFromTheLiteralEngine) {
  if (std::is_same_v<TypeParam, WithoutTwoSlotCheck> && !engine::processorHasAvx2()) {
    GTEST_SKIP() << "the four-frame code does not run on this processor";
  }
  const LockstepResult result = runLockstep<GuardedOnsetVibratoEngine<TypeParam>>(1, 20'000'000);
  printCoverage(result.coverage);
  ASSERT_NE(result.mismatch, std::nullopt);
  std::printf("caught: %s\n", result.mismatch->c_str());
}

// The table that replaces the LFO's division holds the quotients the literal engine computes at
// run time (the divisor passes through a volatile, so that nothing is folded at compile time),
// and triangleAt divides where the table ends.
TEST(TriangleTable, HoldsTheRunTimeQuotientsAndDividesBeyondThem) {
  volatile double divisor = engine::triangleDivisor;
  for (std::int32_t accumulator = -engine::lowestTabled - 3; accumulator < engine::lowestTabled + 3;
       ++accumulator) {
    const double quotient = static_cast<double>(accumulator) / divisor;
    ASSERT_TRUE(sameEngineValue(engine::triangleAt(accumulator), quotient)) << accumulator;
  }
  for (const std::int32_t extreme :
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_TRUE(sameEngineValue(engine::triangleAt(extreme), extreme / divisor));
  }
}

// ---- Conditions that random scenarios seldom reach, shown on a fixture ----------------------

// Fills the ring with a ramp (idle, below KEYON), then renders `frames` frames of another from the
// given positions, countdown, state and modulation through the literal engine and a
// fast one; the first differing output or state field, or null.
template <typename Engine>
std::optional<std::string> departureFromLiteral(const EngineControl& start, std::int32_t frames) {
  auto literal = std::make_unique<LiteralEngine>();
  auto fast = std::make_unique<Engine>();
  std::vector<double> left(engine::ringSlots), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.001 * static_cast<double>(i % 97);
    right[i] = -left[i];
  }
  std::vector<double> literalLeft(left.size()), literalRight(left.size());
  std::vector<double> fastLeft(left.size()), fastRight(left.size());
  const double* inputs[2] = {left.data(), right.data()};
  double* literalOutputs[2] = {literalLeft.data(), literalRight.data()};
  double* fastOutputs[2] = {fastLeft.data(), fastRight.data()};
  EngineParameters parameters{
      .delaySamples = 300, .depthAmount = 0.5, .keyOnLevel = 2.0, .keyOffLevel = 0.1};
  literal->render(inputs, literalOutputs, engine::ringSlots, nullptr, parameters);
  fast->render(inputs, fastOutputs, engine::ringSlots, nullptr, parameters);
  for (std::size_t i = 0; i < left.size(); ++i) {  // other samples than the ring holds
    left[i] = 0.002 * static_cast<double>(i % 89) + 0.001;
    right[i] = -left[i];
  }
  for (EngineControl* control : {&literal->mutableControl(), &fast->mutableControl()}) {
    control->writePosition = start.writePosition;
    control->readPosition = start.readPosition;
    control->targetPosition = start.targetPosition;
    control->delayCountdown = start.delayCountdown;
    control->engineState = start.engineState;
    control->modulation = start.modulation;
  }
  literal->render(inputs, literalOutputs, frames, nullptr, parameters);
  fast->render(inputs, fastOutputs, frames, nullptr, parameters);
  for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
    if (!sameEngineValue(literalLeft[i], fastLeft[i]) ||
        !sameEngineValue(literalRight[i], fastRight[i])) {
      return "output frame " + std::to_string(i);
    }
  }
  if (const char* field = firstDifferingField(literal->state(), fast->state())) return field;
  return std::nullopt;
}

struct WithoutGlideBinadeCheck : AllGuards {
  static constexpr bool glideStaysInBinade = false;
};
struct WithoutOneSlotCheck : AllGuards {
  static constexpr bool frameMovesOneSlot = false;
};

// A gliding run moves the read position and the target by one slot a frame, so that only the
// glide changes their difference. A countdown handed a state with a modulation (one that no
// render call leaves outside state 2) has another step, 8 * 0.12375 = 0.99: the difference of
// 0.1 shrinks by 0.03 a frame, and the glide turns on the fifth frame, which a run counting on
// 0.02 a frame would still take down.
TEST(EngineDifferentialFixture, GlidingRunsNeedAStepOfOneSlotAFrame) {
  EngineControl drifting;
  drifting.engineState = engine::countingDown;
  drifting.delayCountdown = 1000;
  drifting.modulation = -0.01;
  drifting.targetPosition = 1500.0;
  drifting.readPosition = 1500.1;
  EXPECT_EQ(departureFromLiteral<OnsetVibratoEngine>(drifting, 5), std::nullopt);
  const auto departure =
      departureFromLiteral<GuardedOnsetVibratoEngine<WithoutOneSlotCheck>>(drifting, 5);
  ASSERT_NE(departure, std::nullopt);
  std::printf("without the one-slot check: %s differs\n", departure->c_str());
}

// Glides that leave their binade, where 0.02 rounds to another grid: a read position hunting
// just below the whole target 3 (t - 0.02 < p < t) that runs, as a steady run of two frames
// (p + 2 is a double), into the binade [4, 8) on its second frame, where 0.02 rounds to a coarser
// step that no longer takes it past the target 4, so that the glide moves it; and a read
// position just above 4 gliding down to a target below, whose difference rounds on the finer
// grid below 4. Each run must end inside its binade.
TEST(EngineDifferentialFixture, GlidesEndWhereTheyWouldLeaveTheirBinade) {
  struct Fixture {
    const char* name;
    double readPosition;
    double targetPosition;
    std::int32_t frames;
  };
  const double coarserGlide = (4.0 + engine::glideStep) - 4.0;
  const Fixture fixtures[] = {
      {"hunting run into the next binade", 3.0 - coarserGlide, 3.0, 2},
      {"glide down below the binade's bottom", 4.0 + 0x1p-50, 3.0, 4},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    EngineControl gliding;
    gliding.engineState = engine::countingDown;
    gliding.delayCountdown = 1000;
    gliding.targetPosition = fixture.targetPosition;
    gliding.readPosition = fixture.readPosition;
    EXPECT_EQ(departureFromLiteral<OnsetVibratoEngine>(gliding, fixture.frames), std::nullopt);
    EXPECT_EQ(
        departureFromLiteral<GuardedOnsetVibratoEngine<BaselineVectors>>(gliding, fixture.frames),
        std::nullopt);
    const auto departure = departureFromLiteral<GuardedOnsetVibratoEngine<WithoutGlideBinadeCheck>>(
        gliding, fixture.frames);
    ASSERT_NE(departure, std::nullopt);
    std::printf("%s, without the binade check: %s differs\n", fixture.name, departure->c_str());
  }
}

struct WithoutReadReach : AllGuards {
  static constexpr bool readsWithinReach = false;
};

// A vibrato reading 250 slots ahead of its target, 6 slots behind the write position, in one
// 4000-frame call: its reads run into the slots the call's own write pass fills, and with the
// modulation rising they run ahead of the frames written so far (by frame 1750 or so, before the
// read position leaves the binade [2048, 4096)). The four-frame code writes ahead as far as a
// chunk's reads can reach; without that reach it reads slots not yet written.
TEST(EngineDifferentialFixture, VibratoWritesAheadAsFarAsItsReadsReach) {
  if (!engine::processorHasAvx2()) GTEST_SKIP() << "the four-frame code does not run here";
  EngineControl ahead;
  ahead.engineState = engine::modulating;
  ahead.targetPosition = 1799.0;
  ahead.readPosition = 2049.0;
  ahead.writePosition = 2055.0;
  EXPECT_EQ(departureFromLiteral<OnsetVibratoEngine>(ahead, 4000), std::nullopt);
  const auto departure =
      departureFromLiteral<GuardedOnsetVibratoEngine<WithoutReadReach>>(ahead, 4000);
  ASSERT_NE(departure, std::nullopt);
  std::printf("without the read reach: %s differs\n", departure->c_str());
}

}  // namespace
}  // namespace vexal::test
