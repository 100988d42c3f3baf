// The parameter values the rendering engine reads (the effect's parameter fields), as one snapshot
// that the effect loads from its relaxed atomics once per render call.
#pragma once

#include <cstdint>

namespace vexal {

struct EngineParameters {
  std::int32_t delaySamples = 20000;  // DELAY as a sample count, already saturated by the effect
  double depthAmount = 0.5;           // DEPTH
  double keyOnLevel = 0.6;            // KEYON
  double keyOffLevel = 0.1;           // KEYOFF
};

}  // namespace vexal
