// Comparing engine values and whole engine states, as the tests hold two engines to each other.
#pragma once

#include <bit>
#include <cstdint>

#include "effect/EngineState.h"

namespace vexal {

// Two doubles hold the same engine value when their bits are equal (so 0.0 and -0.0 differ) or
// both are NaN: IEEE leaves open which NaN an operation on two NaNs returns.
inline bool sameEngineValue(double a, double b) noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a != a && b != b);
}

// The name of the first field in which two states differ ("leftRing" for a ring slot), or null
// when they are equal. For readable test failures.
inline const char* firstDifferingField(const EngineState& a, const EngineState& b) noexcept {
  if (!sameEngineValue(a.writePosition, b.writePosition)) return "writePosition";
  if (!sameEngineValue(a.readPosition, b.readPosition)) return "readPosition";
  if (!sameEngineValue(a.targetPosition, b.targetPosition)) return "targetPosition";
  for (std::int32_t slot = 0; slot < engine::ringSlots; ++slot) {
    if (!sameEngineValue(a.leftRing[slot], b.leftRing[slot])) return "leftRing";
    if (!sameEngineValue(a.rightRing[slot], b.rightRing[slot])) return "rightRing";
  }
  if (a.delayCountdown != b.delayCountdown) return "delayCountdown";
  if (a.lfoDirection != b.lfoDirection) return "lfoDirection";
  if (a.lfoPhaseCount != b.lfoPhaseCount) return "lfoPhaseCount";
  if (a.lfoAccumulator != b.lfoAccumulator) return "lfoAccumulator";
  if (a.engineState != b.engineState) return "engineState";
  if (!sameEngineValue(a.modulation, b.modulation)) return "modulation";
  if (!sameEngineValue(a.transportPosition, b.transportPosition)) return "transportPosition";
  return nullptr;
}

inline bool operator==(const EngineState& a, const EngineState& b) noexcept {
  return firstDifferingField(a, b) == nullptr;
}

}  // namespace vexal
