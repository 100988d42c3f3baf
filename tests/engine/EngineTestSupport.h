// Signals, block-wise rendering and comparisons shared by the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "tests/engine/EngineStateComparison.h"

namespace vexal::test {

inline constexpr std::int32_t lag = engine::readLag;

// Parameters under which no test signal (all within -1..1) starts a countdown.
inline constexpr EngineParameters idleParameters{
    .delaySamples = 20000, .depthAmount = 0.5, .keyOnLevel = 2.0, .keyOffLevel = 0.1};

template <typename Sample>
struct Signal {
  std::vector<Sample> left;
  std::vector<Sample> right;

  explicit Signal(std::size_t frames, Sample value = Sample(0))
      : left(frames, value), right(frames, value) {}
  std::size_t frames() const { return left.size(); }
  void set(std::size_t frame, Sample leftValue, Sample rightValue) {
    left[frame] = leftValue;
    right[frame] = rightValue;
  }
};

// Values drawn from the float grid within -amplitude..amplitude: exact in both sample types, so
// that eight equal taps sum exactly and idle output equals input bit for bit.
template <typename Sample>
Signal<Sample> randomSignal(std::size_t frames, double amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> distribution(-amplitude, amplitude);
  Signal<Sample> signal(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    signal.set(i, static_cast<float>(distribution(generator)),
               static_cast<float>(distribution(generator)));
  }
  return signal;
}

// Loud bursts (amplitude 0.9) between quiet stretches (0.01), so that onsets, vibratos and
// releases all happen.
template <typename Sample>
Signal<Sample> burstSignal(std::size_t frames, unsigned seed) {
  Signal<Sample> quiet = randomSignal<Sample>(frames, 0.01, seed);
  const Signal<Sample> loud = randomSignal<Sample>(frames, 0.9, seed + 1);
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % 9000 < 300) quiet.set(i, loud.left[i], loud.right[i]);
  }
  return quiet;
}

// The host's sample position: a steady one unless a test says otherwise.
inline const double steadyPosition = 0.0;

// Renders frames first .. first + frames - 1 of input into the same frames of output.
template <typename Engine, typename Sample>
void renderRange(Engine& engine, const Signal<Sample>& input, Signal<Sample>& output,
                 std::size_t first, std::int32_t frames, const EngineParameters& parameters,
                 const double* hostSamplePosition = &steadyPosition) {
  const Sample* inputs[2] = {input.left.data() + first, input.right.data() + first};
  Sample* outputs[2] = {output.left.data() + first, output.right.data() + first};
  engine.template render<Sample>(inputs, outputs, frames, hostSamplePosition, parameters);
}

// Walks consecutive blocks that cover totalFrames, their lengths cycling through blockLengths:
// visit(call, first, frames) for each. Stops at the first fatal test failure inside visit.
template <typename Visit>
void forEachBlock(std::size_t totalFrames, const std::vector<std::int32_t>& blockLengths,
                  Visit visit) {
  std::size_t first = 0;
  for (std::size_t call = 0; first < totalFrames && !::testing::Test::HasFatalFailure(); ++call) {
    const auto wanted = static_cast<std::size_t>(blockLengths[call % blockLengths.size()]);
    const std::size_t frames = std::min(wanted, totalFrames - first);
    visit(call, first, frames);
    first += frames;
  }
}

// Renders a whole signal in consecutive calls whose lengths cycle through blockLengths.
template <typename Engine, typename Sample>
Signal<Sample> renderInBlocks(Engine& engine, const Signal<Sample>& input,
                              const std::vector<std::int32_t>& blockLengths,
                              const EngineParameters& parameters) {
  Signal<Sample> output(input.frames());
  forEachBlock(
      input.frames(), blockLengths, [&](std::size_t, std::size_t first, std::size_t frames) {
        renderRange(engine, input, output, first, static_cast<std::int32_t>(frames), parameters);
      });
  return output;
}

// Renders frames of silence, for moving an engine along.
template <typename Sample, typename Engine>
void renderSilence(Engine& engine, std::int32_t frames, const EngineParameters& parameters) {
  const Signal<Sample> silence(static_cast<std::size_t>(frames));
  Signal<Sample> output(static_cast<std::size_t>(frames));
  renderRange(engine, silence, output, 0, frames, parameters);
}

// Sample equality as the engine promises it: the same bits, or both NaN.
template <typename Sample>
bool sameSample(Sample a, Sample b) {
  return sameEngineValue(static_cast<double>(a), static_cast<double>(b));
}

// The first frame at which two signals differ, or nothing.
template <typename Sample>
std::optional<std::size_t> firstDifference(const Signal<Sample>& a, const Signal<Sample>& b) {
  for (std::size_t i = 0; i < a.frames(); ++i) {
    if (!sameSample(a.left[i], b.left[i]) || !sameSample(a.right[i], b.right[i])) return i;
  }
  return std::nullopt;
}

// gtest assertion: two engine states are equal field by field.
inline ::testing::AssertionResult statesEqual(const EngineState& actual,
                                              const EngineState& expected) {
  const char* field = firstDifferingField(actual, expected);
  if (field == nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "engine states differ in " << field;
}

}  // namespace vexal::test
