// One effect instance as a host drives it: only through the descriptor's function pointers. Owns
// the instance: closing (opcode close) happens once, on close() or at destruction.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/EffectDescriptor.h"
#include "framework/Opcodes.h"

namespace vexal::hosting {

class PluginInstance {
 public:
  PluginInstance() = default;
  // Takes over a descriptor an entry returned (null makes an empty instance).
  explicit PluginInstance(EffectDescriptor* created) noexcept : descriptor(created) {}
  ~PluginInstance() { close(); }
  PluginInstance(PluginInstance&& other) noexcept
      : descriptor(std::exchange(other.descriptor, nullptr)) {}
  PluginInstance& operator=(PluginInstance&& other) noexcept {
    if (this != &other) {
      close();
      descriptor = std::exchange(other.descriptor, nullptr);
    }
    return *this;
  }
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  explicit operator bool() const noexcept { return descriptor != nullptr; }
  EffectDescriptor* get() const noexcept { return descriptor; }
  EffectDescriptor* operator->() const noexcept { return descriptor; }

  std::intptr_t dispatch(std::int32_t code, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) const noexcept {
    return descriptor->dispatchFn(descriptor, code, index, value, ptr, opt);
  }
  void setParameter(std::int32_t index, float value) const noexcept {
    if (descriptor->setParameterFn != nullptr) descriptor->setParameterFn(descriptor, index, value);
  }
  float getParameter(std::int32_t index) const noexcept {
    return descriptor->getParameterFn != nullptr ? descriptor->getParameterFn(descriptor, index)
                                                 : 0.0f;
  }
  void render(float** inputs, float** outputs, std::int32_t frames) const noexcept {
    descriptor->renderFloatFn(descriptor, inputs, outputs, frames);
  }
  void render(double** inputs, double** outputs, std::int32_t frames) const noexcept {
    descriptor->renderDoubleFn(descriptor, inputs, outputs, frames);
  }

  // A host's opening sequence: open, sample rate, largest block size, resume.
  void start(float sampleRate, std::int32_t maxBlockFrames) const noexcept {
    dispatch(opcode::open);
    dispatch(opcode::sampleRate, 0, 0, nullptr, sampleRate);
    dispatch(opcode::blockSize, 0, maxBlockFrames);
    dispatch(opcode::suspendOrResume, 0, 1);
  }
  void suspend() const noexcept { dispatch(opcode::suspendOrResume, 0, 0); }

  // Sends close and answers what the plug-in answered; the descriptor is invalid afterwards. An
  // empty instance sends nothing and answers 0.
  std::intptr_t close() noexcept {
    EffectDescriptor* closing = std::exchange(descriptor, nullptr);
    return closing != nullptr ? closing->dispatchFn(closing, opcode::close, 0, 0, nullptr, 0.0f)
                              : 0;
  }
  // Gives up ownership without closing (for tests that close through other means).
  EffectDescriptor* release() noexcept { return std::exchange(descriptor, nullptr); }

 private:
  EffectDescriptor* descriptor = nullptr;
};

}  // namespace vexal::hosting
