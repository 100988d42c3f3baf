// The built vexal.so, loaded through the shared host side (hosting/) and driven only through its
// entry and the descriptor's function pointers, as a host drives it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/EffectDescriptor.h"
#include "hosting/PluginModule.h"

namespace vexal::bench {

class LoadedPlugin {
 public:
  // Throws std::runtime_error with the reason when the module will not load or has no entry.
  explicit LoadedPlugin(const std::string& path);

  // A new instance, opened, at 48 kHz with the given maximum block size, resumed.
  EffectDescriptor* openInstance(std::int32_t maxBlockFrames) const;
  static void closeInstance(EffectDescriptor* instance);

 private:
  hosting::PluginModule module;
  EntryFunction entry = nullptr;
};

// Parameter indices and host calls in the descriptor's terms.
namespace parameter {
inline constexpr std::int32_t delay = 0;
inline constexpr std::int32_t depth = 1;
inline constexpr std::int32_t keyOn = 2;
inline constexpr std::int32_t keyOff = 3;
}  // namespace parameter

inline void setParameter(EffectDescriptor* instance, std::int32_t index, float value) {
  instance->setParameterFn(instance, index, value);
}

// The path of the module: $VEXAL_PLUGIN, or the one built next to the benchmarks.
std::string pluginPath();

}  // namespace vexal::bench
