// Modulating frames four at a time, one frame per lane of a 256-bit register (AVX2): the steps
// of a whole chunk's frames from the LFO first, then for four frames at a time their positions
// on one binade's grid as an integer prefix sum, and their taps side by side. Chosen at run time
// where the processor has AVX2; the engine keeps its SSE2 path for every other x86-64, and the
// tests run both.
//
// Exactness. Each lane performs exactly the literal operations of its frame:
// - the triangle (the table holds the literal quotients), modulation, step and its replacement
//   outside (0, 5000), the step rounded to the grid and the tie test are the same IEEE
//   operations on the same operands, one frame per lane; without FMA (the target enables only
//   AVX2, and the build forbids contraction) each is rounded once, as in the scalar code;
// - with no tie and every frame ending inside the binade, the frames' positions are the integer
//   prefix sums of 8 * d in grid units ("A run on the binade's grid");
// - tap j of a frame at p lies at p + j * d (exact on the grid). Its taps lie in two slots, base
//   and base + 1, when 7 * d is below one slot (checked), and tap j reads base exactly when
//   p + j * d < base + 1, an integer comparison in units. Each lane adds the first tap and taps
//   1..7 in order, as the literal frame does, so its sums carry the literal bits;
// - the extremes of the first taps are kept per lane and merged at the end: a maximum or minimum
//   over values that are never NaN, in any order of lanes, is the same value.
// A group of four frames in which any condition fails is left to the caller, untouched.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/StereoRing.h"
#include "effect/TriangleTable.h"

namespace vexal::engine {

// Modulating frames four at a time go in chunks of at most this many, each written ahead of its
// reads ("Writing ahead under a vibrato" in OnsetVibratoEngine.h): each chunk costs a call into
// the AVX2 code, its constants and a first step that overlaps nothing, so chunks are long.
inline constexpr std::int32_t modulatingChunkFrames = 128;

// Whether this processor runs the AVX2 code.
bool processorHasAvx2() noexcept;

// The extremes of the first taps of both channels, one lane per frame, each lane starting at
// +0.0 as the call's do. Only the release test reads them, and it asks whether every extreme is
// inside the KEYOFF level: the same question for the extremes of both channels together.
struct WideExtremes {
  alignas(32) double highest[4] = {};
  alignas(32) double lowest[4] = {};
};

// A run of modulating frames on one binade's grid: what stays fixed, and what the frames advance.
struct ModulatingRun {
  const StereoSlot* ring;
  double lfoDepth;
  double bottom;    // the binade's bottom
  double halfGrid;  // half the grid's spacing
  std::uint64_t bottomBits;
  std::uint64_t endUnits;    // every frame must end below this, in units
  std::int32_t shift;        // slot = units >> shift
  std::uint64_t units;       // the read position, in units (advanced)
  std::int32_t accumulator;  // the LFO's (advanced); the LFO does not turn within the run
  // Slots that the next write-ahead fills, none past the ring's top: the frames prefetch them,
  // one 64-byte line per group of four.
  const StereoSlot* nextWrites = nullptr;
  std::int32_t nextWriteCount = 0;
};

// Two slots in one register: the first in the low half.
[[gnu::target("avx2")]] inline __m256d pairOf(const StereoSlot* low,
                                              const StereoSlot* high) noexcept {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&low->left)),
                              _mm_load_pd(&high->left), 1);
}

// Four frames' slots and the slots after them, one channel per register, lane k frame k's;
// `offsets` holds the four slots' byte offsets in the ring.
[[gnu::target("avx2")]] inline void loadFourSlotPairs(const StereoSlot* ring, __m256i offsets,
                                                      __m256d& lowerLeft, __m256d& lowerRight,
                                                      __m256d& upperLeft,
                                                      __m256d& upperRight) noexcept {
  const __m128i firstTwo = _mm256_castsi256_si128(offsets);
  const __m128i lastTwo = _mm256_extracti128_si256(offsets, 1);
  const auto* const bytes = reinterpret_cast<const char*>(ring);
  const auto* const frame0 =
      reinterpret_cast<const StereoSlot*>(bytes + _mm_cvtsi128_si64(firstTwo));
  const auto* const frame1 =
      reinterpret_cast<const StereoSlot*>(bytes + _mm_extract_epi64(firstTwo, 1));
  const auto* const frame2 =
      reinterpret_cast<const StereoSlot*>(bytes + _mm_cvtsi128_si64(lastTwo));
  const auto* const frame3 =
      reinterpret_cast<const StereoSlot*>(bytes + _mm_extract_epi64(lastTwo, 1));
  const __m256d lowerEven = pairOf(frame0, frame2), lowerOdd = pairOf(frame1, frame3);
  const __m256d upperEven = pairOf(frame0 + 1, frame2 + 1),
                upperOdd = pairOf(frame1 + 1, frame3 + 1);
  lowerLeft = _mm256_unpacklo_pd(lowerEven, lowerOdd);
  lowerRight = _mm256_unpackhi_pd(lowerEven, lowerOdd);
  upperLeft = _mm256_unpacklo_pd(upperEven, upperOdd);
  upperRight = _mm256_unpackhi_pd(upperEven, upperOdd);
}

[[gnu::target("avx2")]] inline void storeFour(double* out, __m256d values) noexcept {
  _mm256_storeu_pd(out, values);
}
[[gnu::target("avx2")]] inline void storeFour(float* out, __m256d values) noexcept {
  _mm_storeu_ps(out, _mm256_cvtpd_ps(values));
}

// Four frames, one channel per register, into four slots (slots are 16-byte aligned only).
[[gnu::target("avx2")]] inline void fourSlotsOf(__m256d left, __m256d right,
                                                StereoSlot* to) noexcept {
  const __m256d evenFrames = _mm256_unpacklo_pd(left, right);  // frames 0 and 2
  const __m256d oddFrames = _mm256_unpackhi_pd(left, right);   // frames 1 and 3
  _mm256_storeu_pd(&to[0].left, _mm256_permute2f128_pd(evenFrames, oddFrames, 0x20));
  _mm256_storeu_pd(&to[2].left, _mm256_permute2f128_pd(evenFrames, oddFrames, 0x31));
}
// `count` frames of the write pass into slots to[0 .. count - 1], four per step with 256-bit
// registers: the four-frame code's share of the write pass. Widening a float to double is exact.
[[gnu::target("avx2")]] inline void copyToRingFourAtATime(const float* left, const float* right,
                                                          StereoSlot* to,
                                                          std::int32_t count) noexcept {
  std::int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    fourSlotsOf(_mm256_cvtps_pd(_mm_loadu_ps(left + k)), _mm256_cvtps_pd(_mm_loadu_ps(right + k)),
                to + k);
  }
  for (; k < count; ++k) to[k] = {static_cast<double>(left[k]), static_cast<double>(right[k])};
}
[[gnu::target("avx2")]] inline void copyToRingFourAtATime(const double* left, const double* right,
                                                          StereoSlot* to,
                                                          std::int32_t count) noexcept {
  std::int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    fourSlotsOf(_mm256_loadu_pd(left + k), _mm256_loadu_pd(right + k), to + k);
  }
  for (; k < count; ++k) to[k] = {left[k], right[k]};
}

// Lane k holds the sum of lanes 0..k.
[[gnu::target("avx2")]] inline __m256i prefixSums(__m256i values) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  values = _mm256_add_epi64(
      values, _mm256_blend_epi32(_mm256_permute4x64_epi64(values, 0b10010000), zero, 0b00000011));
  return _mm256_add_epi64(
      values, _mm256_blend_epi32(_mm256_permute4x64_epi64(values, 0b01000000), zero, 0b00001111));
}

// Lane 3 in every lane.
[[gnu::target("avx2")]] inline __m256i lastLane(__m256i values) noexcept {
  return _mm256_permute4x64_epi64(values, 0xFF);
}

// Four frames on a run's grid: their first positions and steps in units, where each ends, and
// whether one ends past the binade.
struct FourFrames {
  __m256i starts, stepUnits, ends;
  bool fail;
};

// The constants of a run, broadcast, and the steps of four frames at a time. narrowDepth: the
// LFO's depth is below 0.13 in magnitude, so that with every triangle in the table (|t| <= 1.024)
// the step lies in (0.1083, 0.1417): inside (0, 5000), so never replaced, and seven steps on the
// grid (within a few units of the step) stay below one slot. The DEPTH of the plug-in's
// parameter range always is.
template <typename Guards, std::int32_t direction, bool narrowDepth>
struct ModulatingKernel {
  const __m128i shift;
  const __m256i lastUnit, lastSlotUnit, bottomBits;
  const __m256d depth, bottom, halfGrid;

  [[gnu::target("avx2")]] explicit ModulatingKernel(const ModulatingRun& run) noexcept
      : shift(_mm_cvtsi32_si128(run.shift)),
        lastUnit(_mm256_set1_epi64x(static_cast<std::int64_t>(run.endUnits) - 1)),
        lastSlotUnit(_mm256_set1_epi64x((std::int64_t{1} << run.shift) - 1)),
        bottomBits(_mm256_set1_epi64x(static_cast<std::int64_t>(run.bottomBits))),
        depth(_mm256_set1_pd(run.lfoDepth)),
        bottom(_mm256_set1_pd(run.bottom)),
        halfGrid(_mm256_set1_pd(run.halfGrid)) {}

  // The steps in units of the frames whose LFO accumulators are accumulator + direction * (1 ..
  // 4 * groups), four per group, into stepUnits; returns how many groups from the first pass the
  // conditions that need no position: no tie, and seven steps within one slot. They depend on
  // the LFO alone, so that they are worked out for a whole chunk before any position, without a
  // chain from one group to the next.
  [[gnu::target("avx2")]] std::int32_t steps(std::int32_t accumulator, std::int32_t groups,
                                             std::int64_t* stepUnits) const noexcept {
    for (std::int32_t group = 0; group < groups; ++group) {
      const double* values = &triangleTable[0] + lowestTabled + accumulator + direction * 4 * group;
      const __m256d triangle = direction > 0
                                   ? _mm256_loadu_pd(values + 1)
                                   : _mm256_permute4x64_pd(_mm256_loadu_pd(values - 4), 0b00011011);
      const __m256d modulation = _mm256_mul_pd(depth, triangle);
      __m256d step = _mm256_mul_pd(_mm256_add_pd(modulation, _mm256_set1_pd(1.0)),
                                   _mm256_set1_pd(unmodulatedTapStep));
      if (!narrowDepth) {
        const __m256d inRing =
            _mm256_and_pd(_mm256_cmp_pd(step, _mm256_setzero_pd(), _CMP_GT_OQ),
                          _mm256_cmp_pd(step, _mm256_set1_pd(ringLength), _CMP_LT_OQ));
        step = _mm256_blendv_pd(_mm256_set1_pd(unmodulatedTapStep), step, inRing);
      }
      const __m256d roundedSum = _mm256_add_pd(bottom, step);
      const __m256i units = _mm256_sub_epi64(_mm256_castpd_si256(roundedSum), bottomBits);
      _mm256_store_si256(reinterpret_cast<__m256i*>(stepUnits + 4 * group), units);
      __m256i fails = _mm256_setzero_si256();
      if (Guards::stepNotATie) {
        const __m256d gridStep = _mm256_sub_pd(roundedSum, bottom);
        const __m256d off = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(step, gridStep));
        fails = _mm256_castpd_si256(_mm256_cmp_pd(off, halfGrid, _CMP_EQ_OQ));
      }
      if (Guards::tapsWithinTwoSlots && !narrowDepth) {
        const __m256i sevenSteps = _mm256_sub_epi64(_mm256_slli_epi64(units, 3), units);
        fails = _mm256_or_si256(fails, _mm256_cmpgt_epi64(sevenSteps, lastSlotUnit));
      }
      if (!_mm256_testz_si256(fails, fails)) return group;
    }
    return groups;
  }

  // Four frames with these steps, the first starting at `units` (in every lane): their first
  // positions and where each ends, and whether one ends past the binade.
  [[gnu::target("avx2")]] FourFrames positions(__m256i units,
                                               const std::int64_t* stepUnits) const noexcept {
    const __m256i steps = _mm256_load_si256(reinterpret_cast<const __m256i*>(stepUnits));
    const __m256i frameUnits = _mm256_slli_epi64(steps, 3);
    const __m256i ends = _mm256_add_epi64(units, prefixSums(frameUnits));
    const __m256i fails = _mm256_cmpgt_epi64(ends, lastUnit);
    return {_mm256_sub_epi64(ends, frameUnits), steps, ends, !_mm256_testz_si256(fails, fails)};
  }

  // The four frames' sums of eight taps (left, right), their first taps into the extremes.
  [[gnu::target("avx2")]] void taps(const StereoSlot* ring, const FourFrames& frames, __m256d& left,
                                    __m256d& right, __m256d& highest,
                                    __m256d& lowest) const noexcept {
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i base = _mm256_srl_epi64(frames.starts, shift);
    const __m256i boundary = _mm256_sll_epi64(_mm256_add_epi64(base, one), shift);
    __m256d lowerLeft, lowerRight, upperLeft, upperRight;
    loadFourSlotPairs(ring, _mm256_slli_epi64(base, 4), lowerLeft, lowerRight, upperLeft,
                      upperRight);
    highest = _mm256_max_pd(lowerRight, _mm256_max_pd(lowerLeft, highest));
    lowest = _mm256_min_pd(lowerRight, _mm256_min_pd(lowerLeft, lowest));
    left = lowerLeft;
    right = lowerRight;
    __m256i position = frames.starts;
#pragma GCC unroll 7
    for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
      position = _mm256_add_epi64(position, frames.stepUnits);
      // all ones where the tap is still below the boundary, on the lower slot
      const __m256d onLower = _mm256_castsi256_pd(_mm256_cmpgt_epi64(boundary, position));
      left = _mm256_add_pd(left, _mm256_blendv_pd(upperLeft, lowerLeft, onLower));
      right = _mm256_add_pd(right, _mm256_blendv_pd(upperRight, lowerRight, onLower));
    }
  }
};

// Up to `frames` frames (whole groups of four, at most a chunk) of state 2 with the LFO moving in
// `direction` throughout; returns the frames done and leaves the run's units and accumulator after
// them. The ring has a pad slot past its end: a frame whose taps all lie on slot 4999 loads it as
// its upper slot and never adds it.
template <typename Guards, std::int32_t direction, bool narrowDepth, typename Sample>
[[gnu::target("avx2")]] std::int32_t modulatingFramesFourAtATime(
    ModulatingRun& run, std::int32_t frames, Sample* leftOut, Sample* rightOut,
    WideExtremes& wideExtremes) noexcept {
  const ModulatingKernel<Guards, direction, narrowDepth> kernel(run);
  const __m256d weight = _mm256_set1_pd(tapWeight);
  __m256d highest = _mm256_load_pd(wideExtremes.highest);
  __m256d lowest = _mm256_load_pd(wideExtremes.lowest);
  __m256i units = _mm256_set1_epi64x(static_cast<std::int64_t>(run.units));
  std::int32_t done = 0;
  // The chunk's steps first, then each group's positions worked out before the previous
  // group's taps, so that the processor overlaps them.
  if (frames < 4) return 0;
  alignas(32) std::int64_t stepUnits[modulatingChunkFrames];
  const std::int32_t groups =
      kernel.steps(run.accumulator, std::min(frames, modulatingChunkFrames) / 4, stepUnits);
  if (groups == 0) return 0;
  FourFrames four = kernel.positions(units, stepUnits);
  bool fourPass = !four.fail;
  while (fourPass) {
    units = lastLane(four.ends);
    const bool nextExists = done + 4 < 4 * groups;
    FourFrames next = four;
    if (nextExists) next = kernel.positions(units, stepUnits + done + 4);
    // The slots a write-ahead fills were last touched a ring's length (5000 frames) ago, and
    // with many instances their rings do not all stay in cache: fetched while this chunk's
    // arithmetic runs, they do not hold up the next write-ahead (256 modulating instances: 10-20
    // % less time per frame). Four slots are one 64-byte line.
    if (done < run.nextWriteCount) {
      _mm_prefetch(reinterpret_cast<const char*>(run.nextWrites + done), _MM_HINT_T0);
    }
    __m256d left, right;
    kernel.taps(run.ring, four, left, right, highest, lowest);
    storeFour(leftOut + done, _mm256_mul_pd(left, weight));
    storeFour(rightOut + done, _mm256_mul_pd(right, weight));
    done += 4;
    fourPass = nextExists && !next.fail;
    four = next;
  }
  _mm256_store_pd(wideExtremes.highest, highest);
  _mm256_store_pd(wideExtremes.lowest, lowest);
  run.units = static_cast<std::uint64_t>(_mm256_extract_epi64(units, 0));
  run.accumulator += direction * done;
  return done;
}

}  // namespace vexal::engine
