// Random render scenarios run through the literal engine and a fast engine side by side, every
// output sample and the whole engine state compared after every call.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "effect/LiteralEngine.h"
#include "tests/engine/EngineStateComparison.h"

namespace vexal::test {

// How much of the engine's behaviour a run went through, so that a weakened scenario shows.
struct LockstepCoverage {
  std::int64_t calls = 0;
  std::int64_t frames = 0;
  std::int64_t framesInState[3] = {};  // by the state at the end of each call
  std::int64_t onsets = 0;
  std::int64_t vibratoStarts = 0;
  std::int64_t releases = 0;
  std::int64_t rewinds = 0;
  std::int64_t injections = 0;
};

struct LockstepResult {
  std::optional<std::string> mismatch;  // what differed first, and where
  LockstepCoverage coverage;
};

// One render call of a scenario, identical for both engines.
struct ScenarioCall {
  bool doubleSamples = false;
  // The output buffers: apart from the input, the input itself, each channel over the other's
  // input, or each overlapping its own input, or the other channel's, 100 frames on.
  enum class Buffers { apart, inPlace, crossed, overlapping, crossedOverlapping };
  Buffers buffers = Buffers::apart;
  std::int32_t frames = 0;
  std::optional<double> transportPosition;  // none: no record
  EngineParameters parameters;
  std::vector<double> left, right;  // the input, max(frames, 0) values
  // Positions written into both engines before the call.
  std::optional<double> readPosition, targetPosition, writePosition;
  std::optional<std::int32_t> delayCountdown;
};

// Draws calls: block lengths from 0 and negative to well past 4744, float/double alternation,
// in-place buffers, rewinds, NaN and missing transport records, parameter changes including NaN,
// infinities and huge values, signals at the exact thresholds, NaN, infinities and subnormals,
// and now and then a read position put where the closed forms' conditions are tight.
class ScenarioGenerator {
 public:
  explicit ScenarioGenerator(std::uint64_t seed) : random(seed) {}

  // countdown: the engines' delayCountdown before the call.
  ScenarioCall next(std::int32_t countdown) {
    ScenarioCall call;
    // A countdown from a huge DELAY would hold the engine in one state for the rest of the run.
    if (countdown > 50000) call.delayCountdown = uniform(1, 5000);
    if (chance(0.3)) doubleSamples = !doubleSamples;
    call.doubleSamples = doubleSamples;
    if (chance(0.25)) {
      constexpr ScenarioCall::Buffers sharing[] = {
          ScenarioCall::Buffers::inPlace, ScenarioCall::Buffers::inPlace,
          ScenarioCall::Buffers::crossed, ScenarioCall::Buffers::overlapping,
          ScenarioCall::Buffers::crossedOverlapping};
      call.buffers = sharing[uniform(0, 4)];
    }
    call.frames = blockLength();
    call.transportPosition = transport();
    if (chance(0.12)) changeParameters();
    call.parameters = parameters;
    fillSignal(call);
    injectPositions(call);
    return call;
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(random); }
  std::int32_t uniform(std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  }
  double uniformReal(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  }
  template <typename T, std::size_t n>
  const T& pick(const T (&values)[n]) {
    return values[static_cast<std::size_t>(uniform(0, static_cast<std::int32_t>(n) - 1))];
  }

  std::int32_t blockLength() {
    const double kind = uniformReal(0.0, 1.0);
    if (kind < 0.03) return 0;
    if (kind < 0.05) return uniform(std::numeric_limits<std::int32_t>::min(), -1);
    if (kind < 0.40) return uniform(1, 64);
    if (kind < 0.75) return uniform(65, 1024);
    if (kind < 0.93) return uniform(1025, 4744);
    if (kind < 0.96) return pick({4743, 4744, 4745, 4746});
    return uniform(4746, 12000);
  }

  std::optional<double> transport() {
    const double kind = uniformReal(0.0, 1.0);
    if (kind < 0.04) return std::nullopt;
    if (kind < 0.06) return std::numeric_limits<double>::quiet_NaN();
    if (kind < 0.09)
      position -= uniform(1, 100000);  // a rewind
    else if (kind > 0.2)
      position += uniform(1, 5000);
    return position;
  }

  void changeParameters() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
    static constexpr std::int32_t delays[] = {0,    1,     2,     3,  50,       300,     1000,
                                              4000, 20000, 40000, -5, int32Min, int32Max};
    static constexpr double depths[] = {0.5,  1.0,   0.0,  0.25, 0.731, -1.0, 5.0,   9.99,
                                        10.0, -10.0, 1e30, nan,  inf,   -inf, 1e-300};
    static constexpr double keyOns[] = {0.6, 0.3, 0.5, 0.0, -0.1, 1.0, 2.0, nan, inf, -inf};
    static constexpr double keyOffs[] = {0.1, 0.2, 0.05, 0.0, -0.1, 0.5, 1.0, nan, inf};
    switch (uniform(0, 4)) {
      case 0: parameters.delaySamples = pick(delays); break;
      case 1: parameters.depthAmount = chance(0.5) ? pick(depths) : uniformReal(-2.0, 2.0); break;
      case 2: parameters.keyOnLevel = chance(0.7) ? pick(keyOns) : uniformReal(0.0, 1.0); break;
      case 3: parameters.keyOffLevel = chance(0.7) ? pick(keyOffs) : uniformReal(0.0, 0.5); break;
      default:  // back to ordinary values, so that vibratos keep happening
        parameters = EngineParameters{.delaySamples = pick(delays) & 0xFFF,
                                      .depthAmount = uniformReal(0.0, 1.0),
                                      .keyOnLevel = uniformReal(0.2, 0.7),
                                      .keyOffLevel = uniformReal(0.02, 0.2)};
    }
  }

  // A signal value that is exactly a level the engine compares against, or next to it.
  double thresholdValue() {
    const double levels[] = {parameters.keyOnLevel, parameters.keyOffLevel, 0.0, -0.0};
    double value = pick(levels);
    if (chance(0.5)) value = -value;
    if (chance(0.3)) value = std::nextafter(value, chance(0.5) ? 2.0 : -2.0);
    return value;
  }

  double specialValue() {
    static constexpr double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                          -std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::denorm_min(),
                                          -std::numeric_limits<double>::denorm_min(),
                                          std::numeric_limits<float>::denorm_min(),
                                          1e-310,
                                          -0.0,
                                          1e300,
                                          -3e38};
    return pick(specials);
  }

  void fillSignal(ScenarioCall& call) {
    const auto frames = static_cast<std::size_t>(std::max(call.frames, 0));
    call.left.resize(frames);
    call.right.resize(frames);
    const int kind = uniform(0, 9);
    const double amplitude = kind <= 2 ? uniformReal(0.001, 0.05) : uniformReal(0.3, 1.2);
    const double dc = uniformReal(-1.0, 1.0);
    for (std::size_t i = 0; i < frames; ++i) {
      double left = 0.0, right = 0.0;
      switch (kind) {
        case 0: break;  // silence
        case 1:
        case 2:
        case 3:
        case 4:  // noise
          left = uniformReal(-amplitude, amplitude);
          right = uniformReal(-amplitude, amplitude);
          break;
        case 5: left = right = dc; break;  // DC
        case 6:
          left = thresholdValue();
          right = thresholdValue();
          break;  // exact levels
        case 7:   // noise, some specials
          left = chance(0.01) ? specialValue() : uniformReal(-amplitude, amplitude);
          right = chance(0.01) ? specialValue() : uniformReal(-amplitude, amplitude);
          break;
        default:  // quiet with a loud burst
          left = uniformReal(-0.01, 0.01);
          right = uniformReal(-0.01, 0.01);
          if (i % 3000 < 40) left = uniformReal(-1.0, 1.0);
      }
      call.left[i] = left;
      call.right[i] = right;
    }
    // Half the double calls carry audio that started as float, as many hosts' double calls do.
    if (call.doubleSamples && chance(0.5)) {
      for (std::size_t i = 0; i < frames; ++i) {
        call.left[i] = static_cast<float>(call.left[i]);
        call.right[i] = static_cast<float>(call.right[i]);
      }
    }
  }

  // Read positions at binade edges, with a full fraction, at slot and eighth edges, below one
  // half (where one frame's additions cross several binades), slightly negative, or at the top of
  // the ring; now and then a target or write position off the grid of whole slots. The literal
  // engine handles all of these; the closed forms must notice them.
  void injectPositions(ScenarioCall& call) {
    if (!chance(0.03)) return;
    const double binadeTop = std::ldexp(1.0, uniform(0, 12));
    // Drawn one by one: the order of evaluation of a call's arguments differs between compilers.
    const double fraction = uniformReal(0.0, 1.0);
    const double tiny = uniformReal(0.5, 1.0);
    const double slot = std::floor(uniformReal(0.0, 4999.0));
    const double eighths = uniform(0, 7) * 0.125;
    const double edges[] = {std::nextafter(binadeTop, 0.0),
                            binadeTop - std::ldexp(1.0, -uniform(30, 52 - std::ilogb(binadeTop))),
                            binadeTop - 1.0 + std::ldexp(fraction, -uniform(0, 40)),
                            slot + eighths,
                            uniformReal(0.0, 4999.999),
                            uniformReal(0.0, 16.0),
                            uniformReal(0.0, 0.5),
                            std::ldexp(tiny, -uniform(2, 60)),
                            -uniformReal(0.0, 0.05),
                            std::nextafter(5000.0, 0.0),
                            4999.0 + uniformReal(0.0, 1.0)};
    call.readPosition = pick(edges);
    // A position error of one unit in the last place can be rounded away a frame or two later:
    // a one-frame call shows it in the state.
    if (chance(0.3)) {
      call.frames = 1;
      fillSignal(call);
    }
    if (chance(0.1)) {
      const double fractions[] = {0.5, 0.25, 0.999};
      const double offGrid = slot + pick(fractions);
      if (chance(0.5))
        call.targetPosition = offGrid;
      else
        call.writePosition = offGrid;
    }
  }

  std::mt19937_64 random;
  bool doubleSamples = false;
  double position = 0.0;
  EngineParameters parameters{
      .delaySamples = 300, .depthAmount = 0.5, .keyOnLevel = 0.5, .keyOffLevel = 0.1};
};

// Runs one call through an engine with buffers of the sample type; hands back the output.
template <typename Sample, typename Engine>
void renderScenarioCall(Engine& engine, const ScenarioCall& call, std::vector<double>& leftOut,
                        std::vector<double>& rightOut) {
  using Buffers = ScenarioCall::Buffers;
  constexpr std::size_t overlap = 100;
  const std::size_t frames = call.left.size();
  std::vector<Sample> left(call.left.begin(), call.left.end());
  std::vector<Sample> right(call.right.begin(), call.right.end());
  left.resize(frames + overlap);
  right.resize(frames + overlap);
  std::vector<Sample> separateLeft(frames), separateRight(frames);
  const Sample* inputs[2] = {left.data(), right.data()};
  Sample* outputs[2] = {separateLeft.data(), separateRight.data()};
  switch (call.buffers) {
    case Buffers::apart: break;
    case Buffers::inPlace: outputs[0] = left.data(), outputs[1] = right.data(); break;
    case Buffers::crossed: outputs[0] = right.data(), outputs[1] = left.data(); break;
    case Buffers::overlapping:
      outputs[0] = left.data() + overlap, outputs[1] = right.data() + overlap;
      break;
    case Buffers::crossedOverlapping:
      outputs[0] = right.data() + overlap, outputs[1] = left.data() + overlap;
      break;
  }
  const double* hostSamplePosition = call.transportPosition ? &*call.transportPosition : nullptr;
  engine.template render<Sample>(inputs, outputs, call.frames, hostSamplePosition, call.parameters);
  leftOut.assign(outputs[0], outputs[0] + frames);
  rightOut.assign(outputs[1], outputs[1] + frames);
}

template <typename Engine>
void renderScenarioCall(Engine& engine, const ScenarioCall& call, std::vector<double>& leftOut,
                        std::vector<double>& rightOut) {
  if (call.doubleSamples)
    renderScenarioCall<double>(engine, call, leftOut, rightOut);
  else
    renderScenarioCall<float>(engine, call, leftOut, rightOut);
}

inline void injectInto(EngineControl& state, const ScenarioCall& call) {
  if (call.readPosition) state.readPosition = *call.readPosition;
  if (call.targetPosition) state.targetPosition = *call.targetPosition;
  if (call.writePosition) state.writePosition = *call.writePosition;
  if (call.delayCountdown) state.delayCountdown = *call.delayCountdown;
}

// Runs the scenario of seed through both engines until frameBudget frames are rendered or the
// first difference.
template <typename FastEngine>
LockstepResult runLockstep(std::uint64_t seed, std::int64_t frameBudget) {
  auto literal = std::make_unique<LiteralEngine>();
  auto fast = std::make_unique<FastEngine>();
  ScenarioGenerator scenario(seed);
  LockstepResult result;
  LockstepCoverage& coverage = result.coverage;
  std::vector<double> literalLeft, literalRight, fastLeft, fastRight;
  while (coverage.frames < frameBudget) {
    const ScenarioCall call = scenario.next(literal->state().delayCountdown);
    injectInto(literal->mutableControl(), call);
    injectInto(fast->mutableControl(), call);
    coverage.injections += call.readPosition ? 1 : 0;
    const EngineState before = literal->state();
    renderScenarioCall(*literal, call, literalLeft, literalRight);
    renderScenarioCall(*fast, call, fastLeft, fastRight);

    constexpr const char* bufferNames[] = {"", ", in place", ", crossed", ", overlapping",
                                           ", crossed and overlapping"};
    auto describe = [&](const std::string& what) {
      std::ostringstream text;
      text.precision(17);
      text << what << " in call " << coverage.calls << " (seed " << seed << ", "
           << (call.doubleSamples ? "double" : "float") << ", " << call.frames << " frames"
           << bufferNames[static_cast<int>(call.buffers)] << ", read position before "
           << before.readPosition << ", state " << before.engineState << ")";
      return text.str();
    };
    for (std::size_t i = 0; i < literalLeft.size(); ++i) {
      if (!sameEngineValue(literalLeft[i], fastLeft[i]) ||
          !sameEngineValue(literalRight[i], fastRight[i])) {
        result.mismatch = describe("output frame " + std::to_string(i) + " differs");
        return result;
      }
    }
    if (const char* field = firstDifferingField(literal->state(), fast->state())) {
      result.mismatch = describe(std::string("state field ") + field + " differs");
      return result;
    }

    const EngineState& after = literal->state();
    ++coverage.calls;
    coverage.frames += std::max(call.frames, 0);
    coverage.framesInState[after.engineState] += std::max(call.frames, 0);
    coverage.onsets += before.engineState == engine::idle && after.engineState != engine::idle;
    coverage.vibratoStarts +=
        before.engineState != engine::modulating && after.engineState == engine::modulating;
    coverage.releases +=
        before.engineState == engine::modulating && after.engineState == engine::idle;
    coverage.rewinds +=
        call.transportPosition && !(*call.transportPosition >= before.transportPosition);
  }
  return result;
}

}  // namespace vexal::test
