/*
 * Loads a plug-in module, looks up its `VSTPluginMain` entry, and creates instances by calling
 * that entry with a minimal host callback. `openInstance` starts each instance at 48000 Hz and
 * returns the descriptor taken from the wrapper's `release()`. `closeInstance` wraps the
 * descriptor again so it can be suspended and then closed.
 */
#include "LoadedPlugin.h"

#include <cstdlib>
#include <stdexcept>

#include "framework/Opcodes.h"
#include "hosting/PluginInstance.h"

namespace vexal::bench {
namespace {

// A transport that stands still: never a rewind, one record for every instance.
const TransportInfo steadyTransport{0.0};

// Answers two requests: a fixed version, and the address of one static transport record shared by
// every instance. Every other opcode gets 0.
std::intptr_t hostCallback(EffectDescriptor*, std::int32_t opcode, std::int32_t, std::intptr_t,
                           void*, float) {
  switch (opcode) {
    case hostRequest::version: return 2400;
    case hostRequest::timeInfo: return reinterpret_cast<std::intptr_t>(&steadyTransport);
    default: return 0;
  }
}

}  // namespace

std::string pluginPath() {
  const char* path = std::getenv("VEXAL_PLUGIN");
  // An unset or empty `VEXAL_PLUGIN` falls back to the path fixed at build time.
  return path != nullptr && *path != '\0' ? path : VEXAL_BUILT_PLUGIN;
}

LoadedPlugin::LoadedPlugin(const std::string& path) : module(path) {
  if (!module.loaded()) throw std::runtime_error(module.error());
  entry = module.entry("VSTPluginMain");
  // Without an entry no instance can be created, so construction fails here rather than on the
  // first `openInstance`.
  if (entry == nullptr) throw std::runtime_error("no VSTPluginMain in " + path);
}

EffectDescriptor* LoadedPlugin::openInstance(std::int32_t maxBlockFrames) const {
  hosting::PluginInstance instance(entry(hostCallback));
  if (!instance) throw std::runtime_error("the entry gave no instance");
  instance.start(48000.0f, maxBlockFrames);
  return instance.release();
}

void LoadedPlugin::closeInstance(EffectDescriptor* instance) {
  hosting::PluginInstance closing(instance);
  closing.suspend();
  closing.close();
}

}  // namespace vexal::bench
