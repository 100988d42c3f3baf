// The elementary steps of a frame, each the literal operation, and the block's extremes: shared
// by the fast engine's loops. The literal engine keeps its own copies on purpose: it is the
// oracle the tests hold the fast engine to, so that a slip in one cannot hide in the other.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <limits>

#include "effect/EngineConstants.h"

namespace vexal::engine {

// Add the step and wrap once at the ring length. The wrap is rare; without the hint clang makes
// it a branchless select on the position's dependency chain.
inline void advancePosition(double& position, double step) noexcept {
  position += step;
  if (position >= ringLength) [[unlikely]] {
    position -= ringLength;
  }
}

// A position becomes a ring index by truncation toward zero.
inline std::int32_t slotAt(double position) noexcept { return static_cast<std::int32_t>(position); }

// A position that is a slot number: whole and in 0..4999.
inline bool isWholeSlot(double position) noexcept {
  return position >= 0.0 && position < ringLength &&
         position == static_cast<double>(slotAt(position));
}

// The countdown's "subtract 1", kept from overflowing: a countdown of INT32_MIN stays there and,
// like every count <= 1, starts the vibrato on the onset frame.
inline void countDown(std::int32_t& countdown) noexcept {
  if (countdown > std::numeric_limits<std::int32_t>::min()) {
    --countdown;
  }
}

// The tap step for a modulation (its own statement: no contraction). A step outside
// (0, ringLength) would send a tap out of the ring; it becomes the unmodulated step.
inline double tapStepFor(double modulation) noexcept {
  double step = (modulation + 1.0) * unmodulatedTapStep;
  if (!(step > 0.0 && step < ringLength)) [[unlikely]] {
    step = unmodulatedTapStep;
  }
  return step;
}

// The block's extremes of the first-tap values, tracked across the whole call; lane 0 left, lane 1
// right. They start at +0.0 and change only to a strictly greater (smaller) value, so they are
// never NaN or -0.0, and merging partial extremes in any order gives the literal result.
struct Extremes {
  __m128d highest = _mm_setzero_pd();
  __m128d lowest = _mm_setzero_pd();

  // _mm_max_pd(x, m) is "x > m ? x : m" and _mm_min_pd(x, m) "x < m ? x : m" in each lane (a NaN
  // x leaves m): exactly the literal update, with no branch on the signal.
  void include(__m128d frame) noexcept {
    highest = _mm_max_pd(frame, highest);
    lowest = _mm_min_pd(frame, lowest);
  }

  // The release test: every extreme strictly inside the KEYOFF level (false for a NaN level).
  bool within(double keyOffLevel) const noexcept {
    const __m128d inside = _mm_and_pd(_mm_cmplt_pd(highest, _mm_set1_pd(keyOffLevel)),
                                      _mm_cmpgt_pd(lowest, _mm_set1_pd(-keyOffLevel)));
    return _mm_movemask_pd(inside) == 0b11;
  }
};

}  // namespace vexal::engine
