// The fast engine against the literal one, in lockstep over random scenarios: every output sample
// (NaN equal to NaN) and the whole state after every call.
//
// The normal suite runs a short scenario. The long one (10^8 frames and more) is selected by the
// environment: VEXAL_DIFFERENTIAL_FRAMES=100000000 [VEXAL_DIFFERENTIAL_SEED=n] with
// --gtest_filter='EngineDifferential*'.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "Lockstep.h"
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

TEST(EngineDifferential, FastEngineMatchesTheLiteralOneOnRandomScenarios) {
  const std::int64_t frames = environmentNumber("VEXAL_DIFFERENTIAL_FRAMES", 3'000'000);
  const auto seed = static_cast<std::uint64_t>(environmentNumber("VEXAL_DIFFERENTIAL_SEED", 1));
  const LockstepResult result = runLockstep<OnsetVibratoEngine>(seed, frames);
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
    return "WithoutBufferOverlapCheck";
  }
};

using Mutants =
    ::testing::Types<WithoutStepCheck, WithoutPositionPlusOneCheck, WithoutRunEndCheck,
                     WithoutOnTargetCheck, WithoutTieCheck, WithoutBinadeCheck,
                     WithoutCountdownCheck, WithoutWholePositionCheck, WithoutBufferOverlapCheck>;
TYPED_TEST_SUITE(EngineDifferentialMutant, Mutants, MutantNames);

TYPED_TEST(EngineDifferentialMutant, DepartsFromTheLiteralEngine) {
  const LockstepResult result = runLockstep<GuardedOnsetVibratoEngine<TypeParam>>(1, 20'000'000);
  printCoverage(result.coverage);
  ASSERT_NE(result.mismatch, std::nullopt);
  std::printf("caught: %s\n", result.mismatch->c_str());
}

}  // namespace
}  // namespace vexal::test
