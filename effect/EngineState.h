// Every field of the rendering engine, with its initial value.
//
// Plain structs, so that the fast engine can show its state in the same record (it keeps its rings
// its own way) and a differential test can compare two engines field by field, rings included.
#pragma once

#include <bit>
#include <cstdint>

namespace vexal {

namespace engine {
inline constexpr std::int32_t ringSlots = 5000;      // slots per ring
inline constexpr double ringLength = 5000.0;         // positions wrap at this value
inline constexpr std::int32_t readLag = 256;         // initial writePosition minus targetPosition
inline constexpr std::int32_t lfoStartPhase = 2000;  // lfoPhaseCount at the start of a vibrato

// engineState values.
inline constexpr std::int32_t idle = 0;
inline constexpr std::int32_t countingDown = 1;
inline constexpr std::int32_t modulating = 2;
}  // namespace engine

// Every field but the rings: positions, countdown, LFO, state and the transport's last position.
struct EngineControl {
  double writePosition = static_cast<double>(engine::readLag);
  double readPosition = 0.0;
  double targetPosition = 0.0;
  std::int32_t delayCountdown = 0;
  std::int32_t lfoDirection = +1;
  std::int32_t lfoPhaseCount = engine::lfoStartPhase;
  std::int32_t lfoAccumulator = 0;
  std::int32_t engineState = engine::idle;
  double modulation = 0.0;
  double transportPosition = 0.0;
};

struct EngineState : EngineControl {
  double leftRing[engine::ringSlots] = {};
  double rightRing[engine::ringSlots] = {};
};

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
