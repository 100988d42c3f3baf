// The engine's elementary steps as the fast engine performs them: the position advance, the
// slot of a position, the countdown, the tap step and the block's extremes. Each one is the
// literal operation; the literal engine keeps its own copies so that the two share no code.
#pragma once

#include <algorithm>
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

// How many of the remaining frames the next sub-block may hold: its write pass must not reach
// the slot its read pass starts from. That leaves 4744 slots while the read position sits on its
// target, fewer while a long vibrato has let it drift behind; one frame always goes through.
inline std::int32_t subBlockFrames(double writePosition, double readPosition,
                                   std::int32_t remaining) noexcept {
  std::int32_t slotsBeforeRead = slotAt(readPosition) - slotAt(writePosition);
  if (slotsBeforeRead < 0) slotsBeforeRead += ringSlots;
  return std::min({remaining, maxSubBlockFrames, std::max(slotsBeforeRead, 1)});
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

// The block's extremes of the first-tap values, tracked across the whole call. They start at
// +0.0 and change only to a strictly greater (smaller) value, so they are never NaN or -0.0.
struct Extremes {
  double highestLeft = 0.0;
  double highestRight = 0.0;
  double lowestLeft = 0.0;
  double lowestRight = 0.0;

  // Written as selects, which compilers turn into MAXSD/MINSD (whose operand order gives
  // exactly these results) instead of four branches on the signal.
  void include(double left, double right) noexcept {
    highestLeft = left > highestLeft ? left : highestLeft;
    highestRight = right > highestRight ? right : highestRight;
    lowestLeft = left < lowestLeft ? left : lowestLeft;
    lowestRight = right < lowestRight ? right : lowestRight;
  }

  // The release test: every extreme strictly inside the KEYOFF level.
  bool within(double keyOffLevel) const noexcept {
    return highestLeft < keyOffLevel && highestRight < keyOffLevel && lowestLeft > -keyOffLevel &&
           lowestRight > -keyOffLevel;
  }
};

}  // namespace vexal::engine
