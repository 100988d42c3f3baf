// The LFO's triangle values, accumulator / 2000, for every accumulator a vibrato reaches: a table
// instead of a division per frame (a division is several times the cost of a whole frame's
// other arithmetic). The compiler fills it with the same IEEE division, correctly rounded, that
// the literal engine performs at run time; a test compares every entry with a run-time division.
#pragma once

#include <array>
#include <cstdint>

#include "effect/EngineConstants.h"

namespace vexal::engine {

// A vibrato's accumulator starts at 0 and stays within [-2001, 1999]; the table covers
// [-lowestTabled, lowestTabled) around it.
inline constexpr std::int32_t lowestTabled = 2048;

inline constexpr std::array<double, 2 * lowestTabled> triangleTable = [] {
  std::array<double, 2 * lowestTabled> values{};
  for (std::int32_t accumulator = -lowestTabled; accumulator < lowestTabled; ++accumulator) {
    values[static_cast<std::size_t>(accumulator + lowestTabled)] =
        static_cast<double>(accumulator) / triangleDivisor;
  }
  return values;
}();

// accumulator / triangleDivisor, from the table where it has the value.
inline double triangleAt(std::int32_t accumulator) noexcept {
  const auto index = static_cast<std::uint32_t>(accumulator) + std::uint32_t{lowestTabled};
  if (index < triangleTable.size()) [[likely]] {
    return triangleTable[index];
  }
  return static_cast<double>(accumulator) / triangleDivisor;
}

}  // namespace vexal::engine
