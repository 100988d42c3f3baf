// A plug-in library as a host holds it: loaded with dlopen, reached through its exported entry.
// The one loader of the project: vexal-render, the tests, the benchmarks and the fuzzers all load
// plug-ins through it.
#pragma once

#include <filesystem>
#include <string>

#include "framework/EffectDescriptor.h"

namespace vexal::hosting {

class PluginModule {
 public:
  // Loads the library now (every symbol resolved, nothing exported to later loads). On failure
  // loaded() is false and error() says why in one line; nothing throws.
  explicit PluginModule(const std::filesystem::path& library);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  bool loaded() const noexcept { return handle != nullptr; }
  const std::string& error() const noexcept { return failure; }
  const std::filesystem::path& path() const noexcept { return libraryPath; }

  // Any exported symbol, or null.
  void* symbol(const char* name) const noexcept;
  // The entry under the given name, or null.
  EntryFunction entry(const char* name) const noexcept;
  // The entry a host calls: VSTPluginMain, or main in older modules; null when neither exists.
  EntryFunction entry() const noexcept;

 private:
  std::filesystem::path libraryPath;
  void* handle = nullptr;
  std::string failure;
};

}  // namespace vexal::hosting
