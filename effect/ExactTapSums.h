// The seven further taps of one frame: the literal walk of eight position advances, and two closed
// forms that give the same bits without the chain of eight dependent additions. The sums of both
// channels go in one register (lane 0 left, lane 1 right); each lane adds as the scalar would.
//
// All three start from the read position that the frame's control step left (after the glide or
// the snap to the target) and add the taps at one to seven steps past it to the running sums.
// The closed forms return false, touching nothing, when their exactness condition fails; the
// caller then takes the literal walk. Positions are doubles in round-to-nearest-even.
//
// They are forced inline into the frame loop: called out of line, the sums and the position would
// go through memory on every tap.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "effect/EngineArithmetic.h"
#include "effect/EngineConstants.h"
#include "effect/EngineGuards.h"
#include "effect/RingStore.h"

namespace vexal::engine {

// The literal walk: advance, read, ..., advance (eight advances, seven reads).
template <typename Slot>
[[gnu::always_inline]] inline void addTapsLiteral(const StereoRing<Slot>& ring,
                                                  double& readPosition, double step,
                                                  __m128d& sums) noexcept {
  advancePosition(readPosition, step);
  for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
    sums = _mm_add_pd(sums, loadFrame(ring[slotAt(readPosition)]));
    advancePosition(readPosition, step);
  }
}

// ---- Steps of exactly 1/8 -----------------------------------------------------------------------

// When 0 <= p < 5000 and p + 1 is a double, p is a multiple of ulp(p + 1) and so is every partial
// sum p + j/8: all eight additions of 1/8 are exact (a wrap subtracts 5000 once, exactly). Tap j
// then lies at p + j/8, which reaches the next slot exactly when j + q >= 8, q being the whole
// eighths in p's fraction; the frame ends at p + 1, wrapped once.
template <typename Guards>
[[gnu::always_inline]] inline bool oneEighthStepsAreExact(double position) noexcept {
  if (!(position >= 0.0 && position < ringLength)) return false;  // keeps slots in the ring
  return !Guards::positionPlusOneExact || (position + 1.0) - 1.0 == position;
}

// The whole eighths in the fraction of a position in [0, 5000); both operations are exact.
inline std::int32_t eighthsInFraction(double position, std::int32_t slot) noexcept {
  return static_cast<std::int32_t>((position - slot) * 8.0);
}

// Taps 1 to 7 with steps of 1/8, under oneEighthStepsAreExact.
template <typename Slot>
[[gnu::always_inline]] inline void addTapsOneEighth(const StereoRing<Slot>& ring,
                                                    double& readPosition, __m128d& sums) noexcept {
  const std::int32_t slot = slotAt(readPosition);
  const std::int32_t nextSlot = slot + 1 == ringSlots ? 0 : slot + 1;
  const std::int32_t q = eighthsInFraction(readPosition, slot);
#pragma GCC unroll 7
  for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
    const std::int32_t tapSlot = tap + q < tapsPerFrame ? slot : nextSlot;  // a select, no branch
    sums = _mm_add_pd(sums, loadFrame(ring[tapSlot]));
  }
  advancePosition(readPosition, 1.0);
}

// ---- Any step, within one binade ----------------------------------------------------------------

// The binade [bottom, 2 * bottom) of a position >= 1 and its grid: every double in it is a
// multiple of grid = bottom * 2^-52, and every such multiple below 2 * bottom is a double. In
// units of the grid a position is its significand with the leading one, a 53-bit integer.
struct Binade {
  double bottom = 0.0;  // zero until the first use: contains nothing
  double top = 0.0;
  double end = 0.0;       // where a frame must end, exclusive: min(top, ringLength)
  double halfGrid = 0.0;  // half the spacing of the doubles in the binade
  std::uint64_t bottomBits = 0;
  std::int32_t unitsPerSlotShift = 0;  // slot = units >> this (52 minus the binade's exponent)

  bool contains(double position) const noexcept { return position >= bottom && position < top; }

  static Binade of(double position) noexcept {
    constexpr std::uint64_t exponentMask = 0x7FF0000000000000u;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(position) & exponentMask;
    const double bottom = std::bit_cast<double>(bits);
    const auto exponent = static_cast<std::int32_t>(bits >> 52) - 1023;
    return Binade{bottom,           2.0 * bottom, std::fmin(2.0 * bottom, ringLength),
                  bottom * 0x1p-53, bits,         52 - exponent};
  }

  static std::uint64_t unitsOf(double position) noexcept {
    constexpr std::uint64_t fractionMask = 0x000FFFFFFFFFFFFFu;
    constexpr std::uint64_t leadingOne = 0x0010000000000000u;
    return (std::bit_cast<std::uint64_t>(position) & fractionMask) | leadingOne;
  }
};

// Let p lie in a binade [B, 2B) with B >= 1 and d = (B + step) - B, the step rounded to the
// binade's grid. Unless the step lies exactly halfway between two grid points, p + step rounds
// to p + d for every p on the grid, whatever the parity of p. So while the frame stays below 2B
// and 5000 (no coarser grid, no wrap) the eight additions give exactly p + d, p + 2d, ..., p + 8d,
// and the taps' slots follow from integer sums in grid units. The tie test is exact: step - d is
// exact (Sterbenz) or d is zero. binade caches the last position's binade.
template <typename Guards, typename Slot>
[[gnu::always_inline]] inline bool addTapsOnBinadeGrid(const StereoRing<Slot>& ring,
                                                       double& readPosition, double step,
                                                       Binade& binade, __m128d& sums) noexcept {
  if (!binade.contains(readPosition)) {
    if (!(readPosition >= 1.0 && readPosition < ringLength)) return false;
    binade = Binade::of(readPosition);
  }
  const double roundedSum = binade.bottom + step;
  const double gridStep = roundedSum - binade.bottom;
  if (Guards::stepNotATie && std::fabs(step - gridStep) == binade.halfGrid) return false;
  const double frameEnd = readPosition + 8.0 * gridStep;  // exact when below binade.top
  // Without the binade guard (tests only) the bound still keeps every slot in the ring.
  const double bound = Guards::staysInBinade ? binade.end : std::fmin(2.0 * binade.top, ringLength);
  if (!(frameEnd < bound)) return false;

  const std::uint64_t stepUnits = std::bit_cast<std::uint64_t>(roundedSum) - binade.bottomBits;
  const std::uint64_t startUnits = Binade::unitsOf(readPosition);
#pragma GCC unroll 7
  for (std::uint64_t tap = 1; tap < tapsPerFrame; ++tap) {
    const auto slot =
        static_cast<std::int32_t>((startUnits + tap * stepUnits) >> binade.unitsPerSlotShift);
    sums = _mm_add_pd(sums, loadFrame(ring[slot]));
  }
  readPosition = frameEnd;
  return true;
}

}  // namespace vexal::engine
