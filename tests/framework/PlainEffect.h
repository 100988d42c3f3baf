// The framework tests' effect: overrides nothing but the one abstract operation, and sends opcodes
// the way a host does, through the descriptor's dispatch function. Tests derive from it to watch
// or replace single operations.
#pragma once

#include <cstdint>

#include "framework/BasicEffect.h"
#include "framework/ExtendedEffect.h"

namespace vexal::test {

template <typename Base = ExtendedEffect>
class PlainEffect : public Base {
 public:
  explicit PlainEffect(HostCallback callback = nullptr, std::int32_t programs = 1,
                       std::int32_t parameters = 4)
      : Base(callback, programs, parameters) {}

  void renderFloat(float**, float**, std::int32_t) noexcept override {}

  std::intptr_t send(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                     void* ptr = nullptr, float opt = 0.0f) {
    EffectDescriptor* record = this->descriptor();
    return record->dispatchFn(record, opcode, index, value, ptr, opt);
  }
};

}  // namespace vexal::test
