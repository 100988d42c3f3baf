#include "LoadedPlugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace vexal::bench {
namespace {

constexpr std::int32_t hostVersionRequest = 1;
constexpr std::int32_t timeInfoRequest = 7;

// A transport that stands still: never a rewind, one record for every instance.
const TransportInfo steadyTransport{0.0};

std::intptr_t hostCallback(EffectDescriptor*, std::int32_t opcode, std::int32_t, std::intptr_t,
                           void*, float) {
  switch (opcode) {
    case hostVersionRequest: return 2400;
    case timeInfoRequest: return reinterpret_cast<std::intptr_t>(&steadyTransport);
    default: return 0;
  }
}

enum Opcode : std::int32_t { open = 0, close = 1, sampleRate = 10, blockSize = 11, mains = 12 };

std::intptr_t dispatch(EffectDescriptor* instance, Opcode opcode, std::intptr_t value = 0,
                       float opt = 0.0f) {
  return instance->dispatchFn(instance, opcode, 0, value, nullptr, opt);
}

}  // namespace

std::string pluginPath() {
  const char* path = std::getenv("VEXAL_PLUGIN");
  return path != nullptr && *path != '\0' ? path : VEXAL_BUILT_PLUGIN;
}

LoadedPlugin::LoadedPlugin(const std::string& path) {
  module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  entry = reinterpret_cast<EntryFunction>(dlsym(module, "VSTPluginMain"));
  if (entry == nullptr) throw std::runtime_error("no VSTPluginMain in " + path);
}

LoadedPlugin::~LoadedPlugin() { dlclose(module); }

EffectDescriptor* LoadedPlugin::openInstance(std::int32_t maxBlockFrames) const {
  EffectDescriptor* instance = entry(hostCallback);
  if (instance == nullptr) throw std::runtime_error("the entry gave no instance");
  dispatch(instance, open);
  dispatch(instance, sampleRate, 0, 48000.0f);
  dispatch(instance, blockSize, maxBlockFrames);
  dispatch(instance, mains, 1);
  return instance;
}

void LoadedPlugin::closeInstance(EffectDescriptor* instance) {
  dispatch(instance, mains, 0);
  dispatch(instance, close);
}

}  // namespace vexal::bench
