// The per-sample passes of the render loop, each one loop over the samples: the input's peak, and
// the output's conversion to float, interleaving, peak and count of samples that are not finite.
// Several independent lanes keep each loop from waiting on the previous sample's comparison; the
// results do not depend on the order, so they are those of a plain loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace vexal {

inline constexpr int measureLanes = 8;

// The largest magnitude; NaN is passed over, infinity counts.
inline float peakOf(const float* samples, std::int64_t count) noexcept {
  float peaks[measureLanes] = {};
  std::int64_t i = 0;
  for (; i + measureLanes <= count; i += measureLanes) {
    for (int lane = 0; lane < measureLanes; ++lane) {
      peaks[lane] = std::max(peaks[lane], std::abs(samples[i + lane]));
    }
  }
  for (; i < count; ++i) {
    peaks[0] = std::max(peaks[0], std::abs(samples[i]));
  }
  return *std::max_element(peaks, peaks + measureLanes);
}

struct OutputMeasure {
  float peak = 0.0f;           // of the finite samples
  std::int64_t nonFinite = 0;  // NaN or infinite samples
};

// Writes `count` samples as float to every `Stride`-th place of `destination` and measures them.
template <std::ptrdiff_t Stride, typename Sample>
void interleaveMeasuredWith(const Sample* source, float* destination, std::ptrdiff_t stride,
                            std::int32_t count, OutputMeasure& measure) noexcept {
  constexpr float largest = std::numeric_limits<float>::max();
  const std::ptrdiff_t step = Stride > 0 ? Stride : stride;
  float peaks[measureLanes] = {};
  std::int32_t nonFinite[measureLanes] = {};
  std::int32_t i = 0;
  for (; i + measureLanes <= count; i += measureLanes) {
    for (int lane = 0; lane < measureLanes; ++lane) {
      const auto value = static_cast<float>(source[i + lane]);
      destination[(i + lane) * step] = value;
      const float magnitude = std::abs(value);
      const bool finite = magnitude <= largest;
      const bool larger = magnitude > peaks[lane];
      peaks[lane] = (finite & larger) ? magnitude : peaks[lane];
      nonFinite[lane] += finite ? 0 : 1;
    }
  }
  for (; i < count; ++i) {
    const auto value = static_cast<float>(source[i]);
    destination[i * step] = value;
    const float magnitude = std::abs(value);
    const bool finite = magnitude <= largest;
    peaks[0] = (finite & (magnitude > peaks[0])) ? magnitude : peaks[0];
    nonFinite[0] += finite ? 0 : 1;
  }
  for (int lane = 0; lane < measureLanes; ++lane) {
    measure.peak = std::max(measure.peak, peaks[lane]);
    measure.nonFinite += nonFinite[lane];
  }
}

// The same, with the common strides known to the compiler so that it can vectorise the stores.
template <typename Sample>
void interleaveMeasured(const Sample* source, float* destination, std::ptrdiff_t stride,
                        std::int32_t count, OutputMeasure& measure) noexcept {
  switch (stride) {
    case 1: interleaveMeasuredWith<1>(source, destination, stride, count, measure); break;
    case 2: interleaveMeasuredWith<2>(source, destination, stride, count, measure); break;
    default: interleaveMeasuredWith<0>(source, destination, stride, count, measure); break;
  }
}

}  // namespace vexal
