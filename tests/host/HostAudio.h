// Stereo signals and block-wise rendering through a descriptor, as a host drives the audio.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/host/LoadedPlugin.h"
#include "tests/host/ScriptedHost.h"

namespace vexal::test {

// Samples are kept as doubles but hold float values only, so both precisions carry them exactly.
struct StereoSignal {
  std::vector<double> left;
  std::vector<double> right;

  explicit StereoSignal(std::size_t frames) : left(frames, 0.0), right(frames, 0.0) {}
  std::size_t frames() const { return left.size(); }
};

enum class Precision { single, dual, alternating };

// One render call per block of at most blockFrames; the transport advances by each block's length
// after its call, as a playing host's does.
inline StereoSignal renderThrough(Instance instance, const StereoSignal& input,
                                  std::int32_t blockFrames, Precision precision) {
  StereoSignal output(input.frames());
  bool useFloat = precision != Precision::dual;
  for (std::size_t start = 0; start < input.frames(); start += blockFrames) {
    const std::size_t frames = std::min<std::size_t>(blockFrames, input.frames() - start);
    const auto count = static_cast<std::int32_t>(frames);
    if (useFloat) {
      std::vector<float> inLeft(&input.left[start], &input.left[start] + frames);
      std::vector<float> inRight(&input.right[start], &input.right[start] + frames);
      std::vector<float> outLeft(frames, 99.0f), outRight(frames, 99.0f);
      float* inputs[2] = {inLeft.data(), inRight.data()};
      float* outputs[2] = {outLeft.data(), outRight.data()};
      instance.render(inputs, outputs, count);
      std::copy(outLeft.begin(), outLeft.end(), &output.left[start]);
      std::copy(outRight.begin(), outRight.end(), &output.right[start]);
    } else {
      std::vector<double> inLeft(&input.left[start], &input.left[start] + frames);
      std::vector<double> inRight(&input.right[start], &input.right[start] + frames);
      std::vector<double> outLeft(frames, 99.0), outRight(frames, 99.0);
      double* inputs[2] = {inLeft.data(), inRight.data()};
      double* outputs[2] = {outLeft.data(), outRight.data()};
      instance.render(inputs, outputs, count);
      std::copy(outLeft.begin(), outLeft.end(), &output.left[start]);
      std::copy(outRight.begin(), outRight.end(), &output.right[start]);
    }
    scriptedHost.transport.samplePosition += static_cast<double>(frames);
    if (precision == Precision::alternating) useFloat = !useFloat;
  }
  return output;
}

// The input delayed by the effect's 256-frame lag, with silence before it.
inline StereoSignal delayedByLag(const StereoSignal& input) {
  constexpr std::size_t lag = 256;
  StereoSignal delayed(input.frames());
  for (std::size_t i = lag; i < input.frames(); ++i) {
    delayed.left[i] = input.left[i - lag];
    delayed.right[i] = input.right[i - lag];
  }
  return delayed;
}

// The first frame at which two signals differ on either channel, or -1 when they are equal.
inline std::ptrdiff_t firstDifferingFrame(const StereoSignal& a, const StereoSignal& b) {
  if (a.frames() != b.frames()) return 0;
  for (std::size_t i = 0; i < a.frames(); ++i) {
    if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// Frames at which a channel is not exactly zero.
inline std::vector<std::size_t> soundingFrames(const std::vector<double>& channel) {
  std::vector<std::size_t> frames;
  for (std::size_t i = 0; i < channel.size(); ++i) {
    if (channel[i] != 0.0) frames.push_back(i);
  }
  return frames;
}

}  // namespace vexal::test
