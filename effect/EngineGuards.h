// The exactness conditions that the fast engine checks before it takes a closed form instead of
// the literal arithmetic. Production checks all of them (AllGuards). The tests derive policies
// with one condition switched off and show that each such engine then departs from the literal
// one; the bounds that keep every ring index inside the ring are not switchable.
#pragma once

namespace vexal {

struct AllGuards {
  // The closed forms for eight steps of 1/8 run only when the step is exactly 1/8.
  static constexpr bool stepIsOneEighth = true;
  // One frame of steps of 1/8: readPosition + 1 is a double.
  static constexpr bool positionPlusOneExact = true;
  // A run of frames one slot apart: readPosition + frames is a double.
  static constexpr bool runPositionsExact = true;
  // A run during the countdown: the read position is on the target, so the glide does nothing.
  static constexpr bool readOnTarget = true;
  // One frame of a general step: the step is not halfway between two points of the binade's grid.
  static constexpr bool stepNotATie = true;
  // One frame of a general step: the frame ends below the top of the read position's binade.
  static constexpr bool staysInBinade = true;
  // Frames of the glide loop: the countdown stays at 1 or above, so none starts the vibrato.
  static constexpr bool countdownStaysPositive = true;
  // Write pass and target advance as plain slot counts: the position is a whole slot number.
  static constexpr bool wholePositions = true;
};

}  // namespace vexal
