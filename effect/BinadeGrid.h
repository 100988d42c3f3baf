// The binade of a read position and its grid: what the closed forms on a binade's grid reason
// in (see "A run on the binade's grid" in OnsetVibratoEngine.h).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "effect/EngineConstants.h"

namespace vexal::engine {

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

  static constexpr std::uint64_t bottomUnits = std::uint64_t{1} << 52;  // the bottom's units
  static constexpr std::uint64_t topUnits = std::uint64_t{1} << 53;

  static std::uint64_t unitsOf(double position) noexcept {
    constexpr std::uint64_t fractionMask = 0x000FFFFFFFFFFFFFu;
    return (std::bit_cast<std::uint64_t>(position) & fractionMask) | bottomUnits;
  }

  // The double at `units` (bottomUnits <= units < topUnits): the binade's exponent, the units'
  // fraction bits.
  double positionAt(std::uint64_t units) const noexcept {
    return std::bit_cast<double>(bottomBits + (units - bottomUnits));
  }

  // end in units: exact, end being a multiple of the grid (5000 is one for every grid <= 8).
  std::uint64_t endUnits() const noexcept {
    return static_cast<std::uint64_t>(end / (bottom * 0x1p-52));
  }
};

// The glide step 0.02 is never exactly halfway between two grid points of a binade [B, 2B) with
// 1 <= B <= 4096: its lowest set bit (2^-58) lies below half of every such grid (2^-53 * B), so
// its remainder modulo the grid is never the half grid, and p + 0.02 rounds to p + e, e the step
// rounded to the grid, whatever the parity of p.
constexpr bool glideNeverTies() {
  for (double bottom = 1.0; bottom <= 4096.0; bottom *= 2.0) {
    const double e = (bottom + glideStep) - bottom;
    const double off = glideStep > e ? glideStep - e : e - glideStep;
    if (off == bottom * 0x1p-53) return false;
  }
  return true;
}
static_assert(glideNeverTies());

}  // namespace vexal::engine
