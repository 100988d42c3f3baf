// The library's one entry, exported as VSTPluginMain and as main: the host calls it once per
// instance with its callback and gets back the new instance's descriptor.
#include "framework/EffectDescriptor.h"
#include "framework/InstantiateEffect.h"
#include "framework/Opcodes.h"

extern "C" __attribute__((visibility("default"))) vexal::EffectDescriptor* VSTPluginMain(
    vexal::HostCallback hostCallback) noexcept {
  // A caller that does not answer the version request as a host gets nothing.
  if (hostCallback == nullptr ||
      hostCallback(nullptr, vexal::hostRequest::version, 0, 0, nullptr, 0.0f) == 0) {
    return nullptr;
  }
  vexal::BasicEffect* effect = vexal::instantiateEffect(hostCallback);
  return effect != nullptr ? effect->descriptor() : nullptr;
}

// "main" cannot be declared as such a function in C++, so the second name is an assembler alias
// of the first: one function, two exported names at the same address.
asm(".globl main\n"
    ".type main, @function\n"
    ".set main, VSTPluginMain\n");
