// Stereo signals and block-wise rendering through a descriptor, as a host drives the audio.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/host/PluginHostTest.h"

namespace vexal::test {

// Samples are kept as doubles but hold float values only, so both precisions carry them exactly.
struct StereoSignal {
  std::vector<double> left;
  std::vector<double> right;

  explicit StereoSignal(std::size_t frames) : left(frames, 0.0), right(frames, 0.0) {}
  std::size_t frames() const { return left.size(); }
};

enum class Precision { single, dual, alternating };

// One block in the given sample type; outputs start as 99 so unwritten frames show.
template <typename Sample>
void renderBlock(const PluginInstance& instance, const StereoSignal& input, StereoSignal& output,
                 std::size_t start, std::size_t frames) {
  std::vector<Sample> inLeft(&input.left[start], &input.left[start] + frames);
  std::vector<Sample> inRight(&input.right[start], &input.right[start] + frames);
  std::vector<Sample> outLeft(frames, Sample(99)), outRight(frames, Sample(99));
  Sample* inputs[2] = {inLeft.data(), inRight.data()};
  Sample* outputs[2] = {outLeft.data(), outRight.data()};
  instance.render(inputs, outputs, static_cast<std::int32_t>(frames));
  std::copy(outLeft.begin(), outLeft.end(), &output.left[start]);
  std::copy(outRight.begin(), outRight.end(), &output.right[start]);
}

// One render call per block of at most blockFrames; the transport advances by each block's length
// after its call, as a playing host's does.
inline StereoSignal renderThrough(const PluginInstance& instance, const StereoSignal& input,
                                  std::int32_t blockFrames, Precision precision) {
  StereoSignal output(input.frames());
  bool useFloat = precision != Precision::dual;
  for (std::size_t start = 0; start < input.frames(); start += blockFrames) {
    const std::size_t frames = std::min<std::size_t>(blockFrames, input.frames() - start);
    if (useFloat) {
      renderBlock<float>(instance, input, output, start, frames);
    } else {
      renderBlock<double>(instance, input, output, start, frames);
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
