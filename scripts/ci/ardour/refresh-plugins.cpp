// Preloaded into ardour7-lua. Ardour's GUI refreshes its plug-in list at start; ardour7-lua does
// not, and its Lua API has no call for it, so a session there knows only LV2 and Lua plug-ins.
// This wraps ARDOUR::init: after it, PluginManager::refresh(false) runs Ardour's own plug-in
// scan (its VST2 scanner fills the cache for every module on the LXVST path), as the GUI does.
// Only exported symbols are used, looked up by name; no Ardour header is needed.
#include <dlfcn.h>

#include <cstdio>

namespace ARDOUR {
bool init(bool tryOptimization, const char* localeDir, bool withGui);
}

bool ARDOUR::init(bool tryOptimization, const char* localeDir, bool withGui) {
  using Init = bool (*)(bool, const char*, bool);
  using Instance = void* (*)();
  using Refresh = void (*)(void* manager, bool cacheOnly);
  const auto realInit = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "_ZN6ARDOUR4initEbPKcb"));
  const auto instance =
      reinterpret_cast<Instance>(dlsym(RTLD_DEFAULT, "_ZN6ARDOUR13PluginManager8instanceEv"));
  const auto refresh =
      reinterpret_cast<Refresh>(dlsym(RTLD_DEFAULT, "_ZN6ARDOUR13PluginManager7refreshEb"));
  if (!realInit || !instance || !refresh) {
    std::fprintf(stderr,
                 "ardour-session: this Ardour lacks ARDOUR::init or PluginManager::refresh\n");
    return false;
  }
  if (!realInit(tryOptimization, localeDir, withGui)) return false;
  refresh(instance(), false);
  std::fprintf(stderr, "ardour-session: Ardour's plug-in scan has run\n");
  return true;
}
