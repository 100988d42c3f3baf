// Every field of the rendering engine, with its initial value.
//
// Plain structs, so that the fast engine can show its state in the same record (it keeps its ring
// its own way) and a test can compare two engines field by field, rings included.
#pragma once

#include <cstdint>

#include "effect/EngineConstants.h"

namespace vexal {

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

}  // namespace vexal
