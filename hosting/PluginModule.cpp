/*
 * Loads a plug-in library at construction and records a one-line failure instead of throwing, then
 * unloads it at destruction; every symbol lookup goes through the handle and answers null when the
 * load failed.
 */
#include "hosting/PluginModule.h"

#include <dlfcn.h>

namespace vexal::hosting {

PluginModule::PluginModule(const std::filesystem::path& library) : libraryPath(library) {
  std::error_code error;
  // The error_code overload does not throw; a missing path returns before dlopen, so handle stays
  // null and loaded() is false.
  if (!std::filesystem::exists(libraryPath, error)) {
    failure = "plug-in " + libraryPath.string() + " does not exist";
    return;
  }
  // A path without a slash would make the loader search the library path instead.
  const std::string loadPath = std::filesystem::absolute(libraryPath, error).string();
  handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    failure = "plug-in " + libraryPath.string() +
              " will not load: " + (reason != nullptr ? reason : "unknown reason");
  }
}

PluginModule::~PluginModule() {
  if (handle != nullptr) dlclose(handle);
}

void* PluginModule::symbol(const char* name) const noexcept {
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

EntryFunction PluginModule::entry(const char* name) const noexcept {
  return reinterpret_cast<EntryFunction>(symbol(name));
}

EntryFunction PluginModule::entry() const noexcept {
  // VSTPluginMain wins when both are exported; main is looked up only when it is absent.
  const EntryFunction current = entry("VSTPluginMain");
  return current != nullptr ? current : entry("main");
}

}  // namespace vexal::hosting
