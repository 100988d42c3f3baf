// Steady runs: the idle frames, and the counting-down frames whose glide leaves the read position
// where it is, two frames per register with no position chain.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/EngineSteps.h"
#include "effect/SlotWriter.h"
#include "effect/StereoRing.h"

namespace vexal::engine {

// Exactness. Let p >= 0, p + n < 5000 and p + n a double (n whole), and let the step be 1/8 with
// no glide (idle, or counting down with p on the target or the glide leaving it in place: see
// huntingFrames in OnsetVibratoEngine.h). Every p + k (k <= n) is a multiple of
// ulp(p + n), hence a double, so frame k starts exactly at p + k; and its eight additions of 1/8
// are exact with the same split q (the whole eighths in p's fraction) as the first frame's (see
// oneEighthTaps): frame k sums slot base + k (8 - q) times, then slot base + k + 1 q times. Each
// lane below performs exactly these additions in this order, so its sums carry the literal bits.

// One lane pair's eight-tap sum: the first tap, then taps 1..7 on the slot while j + q < 8.
template <std::int32_t q>
inline __m128d sumOfEightTaps(__m128d onSlot, __m128d onNextSlot) noexcept {
  __m128d sum = onSlot;
  for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
    sum = _mm_add_pd(sum, tap + q < tapsPerFrame ? onSlot : onNextSlot);
  }
  return sum;
}

// |x| > k is "x > k or x < -k" for every k, NaN and negative included: the onset test on four
// first taps at once.
inline bool anyOnset(__m128d left, __m128d right, __m128d keyOnLevel) noexcept {
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(_mm_andnot_pd(signBit, left), keyOnLevel),
                                   _mm_cmpgt_pd(_mm_andnot_pd(signBit, right), keyOnLevel));
  return _mm_movemask_pd(beyond) != 0;
}

// A run's frames: `frames` of them (even; firstSlot + frames < ringSlots) from slot firstSlot on,
// whose read positions hold `q` whole eighths in their fraction. When idle (stopAtOnset) the run
// stops before the first pair of frames that holds an onset.
struct SteadyRun {
  StereoRing& ring;
  std::int32_t firstFrame;  // the call's frame that the run starts with
  std::int32_t firstSlot;
  std::int32_t q;
  std::int32_t frames;
  bool stopAtOnset;
  double keyOnLevel;
};

template <typename Sample>
struct SteadyRunResult {
  std::int32_t frames;        // frames done, even
  Extremes extremes;          // the extremes updated with those frames' first taps
  SlotWriter<Sample> writer;  // where the sub-block's write pass has got to
};

// A steady run writes its frames a chunk of this many at a time, before it reads them: a few
// cache lines of the ring per step keep the write loop short and its stores well ahead of the
// reads that follow.
inline constexpr std::int32_t writeAheadFrames = 32;

// The extremes and the writer go in and out by value, so that the caller's locals never have their
// address taken. The writer writes each chunk of frames ("Writing ahead") before they are read.
template <std::int32_t q, typename Sample>
SteadyRunResult<Sample> renderSteadyPairs(const SteadyRun& run, Extremes extremes,
                                          SlotWriter<Sample> writer, Sample* leftOut,
                                          Sample* rightOut) noexcept {
  const __m128d keyOn = _mm_set1_pd(run.keyOnLevel);
  const __m128d weight = _mm_set1_pd(tapWeight);
  // Each lane's own extremes (left and right apart), merged into the call's at the end.
  Extremes leftLanes{_mm_unpacklo_pd(extremes.highest, extremes.highest),
                     _mm_unpacklo_pd(extremes.lowest, extremes.lowest)};
  Extremes rightLanes{_mm_unpackhi_pd(extremes.highest, extremes.highest),
                      _mm_unpackhi_pd(extremes.lowest, extremes.lowest)};
  std::int32_t frame = 0;
  for (std::int32_t chunkEnd = 0; frame < run.frames; frame += 2) {
    if (frame == chunkEnd) {
      chunkEnd = std::min(run.frames, frame + writeAheadFrames);
      writer.writeBefore(run.ring, run.firstFrame + chunkEnd);
    }
    const std::int32_t slot = run.firstSlot + frame;
    __m128d left, right;
    loadTwoFrames(run.ring + slot, left, right);
    if (run.stopAtOnset && anyOnset(left, right, keyOn)) break;
    leftLanes.include(left);
    rightLanes.include(right);
    __m128d nextLeft = left, nextRight = right;
    if constexpr (q > 0) loadTwoFrames(run.ring + slot + 1, nextLeft, nextRight);
    storePair(leftOut + frame, _mm_mul_pd(sumOfEightTaps<q>(left, nextLeft), weight));
    storePair(rightOut + frame, _mm_mul_pd(sumOfEightTaps<q>(right, nextRight), weight));
  }
  // Back to one register per extreme (lane 0 left, lane 1 right), each frame's lane in turn.
  extremes.highest =
      _mm_max_pd(_mm_unpacklo_pd(leftLanes.highest, rightLanes.highest), extremes.highest);
  extremes.highest =
      _mm_max_pd(_mm_unpackhi_pd(leftLanes.highest, rightLanes.highest), extremes.highest);
  extremes.lowest =
      _mm_min_pd(_mm_unpacklo_pd(leftLanes.lowest, rightLanes.lowest), extremes.lowest);
  extremes.lowest =
      _mm_min_pd(_mm_unpackhi_pd(leftLanes.lowest, rightLanes.lowest), extremes.lowest);
  return {frame, extremes, writer};
}

template <typename Sample>
SteadyRunResult<Sample> renderSteadyRun(const SteadyRun& run, Extremes extremes,
                                        SlotWriter<Sample> writer, Sample* leftOut,
                                        Sample* rightOut) noexcept {
  switch (run.q) {
    case 0: return renderSteadyPairs<0>(run, extremes, writer, leftOut, rightOut);
    case 1: return renderSteadyPairs<1>(run, extremes, writer, leftOut, rightOut);
    case 2: return renderSteadyPairs<2>(run, extremes, writer, leftOut, rightOut);
    case 3: return renderSteadyPairs<3>(run, extremes, writer, leftOut, rightOut);
    case 4: return renderSteadyPairs<4>(run, extremes, writer, leftOut, rightOut);
    case 5: return renderSteadyPairs<5>(run, extremes, writer, leftOut, rightOut);
    case 6: return renderSteadyPairs<6>(run, extremes, writer, leftOut, rightOut);
    default: return renderSteadyPairs<7>(run, extremes, writer, leftOut, rightOut);
  }
}

}  // namespace vexal::engine
