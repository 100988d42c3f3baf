// A run of frames in which the read position moves exactly one slot per frame: idle, or counting
// down with the read position on the target (the glide then does nothing). Two frames per SSE2
// register, no position chain at all.
//
// Exactness: let p >= 0 and p + n < 5000 with p + n a double (n whole). Every p + k (k <= n) is
// then a multiple of ulp(p + n), hence a double, so frame k starts exactly at p + k and its eight
// additions of 1/8 are exact with the same split q (the whole eighths in p's fraction) as the
// run's first frame: frame k sums its first tap, slot base + k, 8 - q times and then slot
// base + k + 1 q times. Each lane performs exactly these additions in this order, so its sums
// carry the literal frame's bits. The caller checks the condition (and that the step is 1/8).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "effect/EngineArithmetic.h"
#include "effect/EngineConstants.h"
#include "effect/RingStore.h"

namespace vexal::engine {

// One lane pair's eight-tap sum: the first tap, then taps 1..7 on the slot while j + q < 8.
template <std::int32_t q>
inline __m128d sumOfEightTaps(__m128d onSlot, __m128d onNextSlot) noexcept {
  __m128d sum = onSlot;
  for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
    sum = _mm_add_pd(sum, tap + q < tapsPerFrame ? onSlot : onNextSlot);
  }
  return sum;
}

inline void storePair(float* out, __m128d values) noexcept {
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(values));  // rounds like the cast
}
inline void storePair(double* out, __m128d values) noexcept { _mm_storeu_pd(out, values); }

// The lanes' extremes. _mm_max_pd(x, m) is "x > m ? x : m" and _mm_min_pd(x, m) "x < m ? x : m",
// exactly the literal update. Since the extremes start at +0.0 and change only to strictly
// greater (smaller) values, merging the lanes in any order gives the literal result.
struct LaneExtremes {
  __m128d highestLeft, highestRight, lowestLeft, lowestRight;

  explicit LaneExtremes(const Extremes& e) noexcept
      : highestLeft(_mm_unpacklo_pd(e.highest, e.highest)),
        highestRight(_mm_unpackhi_pd(e.highest, e.highest)),
        lowestLeft(_mm_unpacklo_pd(e.lowest, e.lowest)),
        lowestRight(_mm_unpackhi_pd(e.lowest, e.lowest)) {}

  void include(__m128d left, __m128d right) noexcept {
    highestLeft = _mm_max_pd(left, highestLeft);
    highestRight = _mm_max_pd(right, highestRight);
    lowestLeft = _mm_min_pd(left, lowestLeft);
    lowestRight = _mm_min_pd(right, lowestRight);
  }

  // Back to one register per extreme (lane 0 left, lane 1 right), each the greater (smaller) of
  // the two frames' lanes.
  void mergeInto(Extremes& e) const noexcept {
    e.highest = _mm_max_pd(_mm_unpacklo_pd(highestLeft, highestRight), e.highest);
    e.highest = _mm_max_pd(_mm_unpackhi_pd(highestLeft, highestRight), e.highest);
    e.lowest = _mm_min_pd(_mm_unpacklo_pd(lowestLeft, lowestRight), e.lowest);
    e.lowest = _mm_min_pd(_mm_unpackhi_pd(lowestLeft, lowestRight), e.lowest);
  }
};

// |x| > k is "x > k or x < -k" for every k, NaN and negative included.
inline int onsetMask(__m128d left, __m128d right, __m128d keyOnLevel) noexcept {
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(_mm_andnot_pd(signBit, left), keyOnLevel),
                                   _mm_cmpgt_pd(_mm_andnot_pd(signBit, right), keyOnLevel));
  return _mm_movemask_pd(beyond);
}

template <typename Slot>
struct SteadyRunInput {
  const StereoRing<Slot>& ring;
  std::int32_t firstSlot;  // slot of the run's first read position
  std::int32_t q;          // whole eighths in that position's fraction
  std::int32_t frames;     // even; firstSlot + frames < ringSlots
  bool stopAtOnset;        // idle: stop before the first pair that holds an onset
  double keyOnLevel;
};

struct SteadyRunResult {
  std::int32_t frames;  // frames done, even
  Extremes extremes;    // the extremes updated with those frames' first taps
};

// Renders up to input.frames frames into the outputs. Stops before a pair of frames in which an
// onset would happen. (The extremes go in and out by value, so that the caller's locals never
// have their address taken and stay in registers.)
template <std::int32_t q, typename Sample, typename Slot>
SteadyRunResult renderSteadyPairs(const SteadyRunInput<Slot>& input, Extremes extremes,
                                  Sample* leftOut, Sample* rightOut) noexcept {
  const StereoSlot<Slot>* const ring = input.ring;
  const __m128d keyOnLevel = _mm_set1_pd(input.keyOnLevel);
  const __m128d weight = _mm_set1_pd(tapWeight);
  LaneExtremes lanes(extremes);
  std::int32_t frame = 0;
  for (; frame < input.frames; frame += 2) {
    const std::int32_t slot = input.firstSlot + frame;
    __m128d left, right;
    loadTwoFrames(ring + slot, left, right);
    if (input.stopAtOnset && onsetMask(left, right, keyOnLevel) != 0) break;
    lanes.include(left, right);
    __m128d nextLeft = left, nextRight = right;
    if constexpr (q > 0) loadTwoFrames(ring + slot + 1, nextLeft, nextRight);
    storePair(leftOut + frame, _mm_mul_pd(sumOfEightTaps<q>(left, nextLeft), weight));
    storePair(rightOut + frame, _mm_mul_pd(sumOfEightTaps<q>(right, nextRight), weight));
  }
  lanes.mergeInto(extremes);
  return {frame, extremes};
}

template <typename Sample, typename Slot>
SteadyRunResult renderSteadyRun(const SteadyRunInput<Slot>& input, Extremes extremes,
                                Sample* leftOut, Sample* rightOut) noexcept {
  switch (input.q) {
    case 0: return renderSteadyPairs<0>(input, extremes, leftOut, rightOut);
    case 1: return renderSteadyPairs<1>(input, extremes, leftOut, rightOut);
    case 2: return renderSteadyPairs<2>(input, extremes, leftOut, rightOut);
    case 3: return renderSteadyPairs<3>(input, extremes, leftOut, rightOut);
    case 4: return renderSteadyPairs<4>(input, extremes, leftOut, rightOut);
    case 5: return renderSteadyPairs<5>(input, extremes, leftOut, rightOut);
    case 6: return renderSteadyPairs<6>(input, extremes, leftOut, rightOut);
    default: return renderSteadyPairs<7>(input, extremes, leftOut, rightOut);
  }
}

}  // namespace vexal::engine
