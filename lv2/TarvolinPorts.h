// The ports of the LV2 plug-in, in the order of its description (tarvolin.ttl), and the URI the
// description and the binary share.
#pragma once

#include <cstdint>

namespace vexal::lv2 {

inline constexpr const char* pluginUri = "urn:vexal:tarvolin";

enum Port : std::uint32_t {
  inLeft = 0,
  inRight = 1,
  outLeft = 2,
  outRight = 3,
  delay = 4,    // DELAY in samples (not the 0..1 value of vexal.so)
  depth = 5,    // DEPTH
  keyOn = 6,    // KEYON
  keyOff = 7,   // KEYOFF
  latency = 8,  // control output: the engine's read lag
  control = 9,  // atom sequence input: time:Position
  portCount = 10
};

}  // namespace vexal::lv2
