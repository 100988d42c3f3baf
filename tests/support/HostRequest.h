// One request an effect sent to a test host, with all six arguments as the host received them.
#pragma once

#include <cstdint>

#include "framework/EffectDescriptor.h"

namespace vexal::test {

struct HostRequest {
  EffectDescriptor* descriptor;
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  void* ptr;
  float opt;
};

}  // namespace vexal::test
