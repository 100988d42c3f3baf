/*
 * Lists the paths where the default plug-in file may lie, in a fixed order, and returns the first
 * that is a regular file.
 */
#include "PluginLocator.h"

#include <cstdlib>
#include <string>

#include "RenderError.h"

namespace vexal {

namespace {
constexpr const char* pluginFileName = "vexal.so";
}

std::vector<std::filesystem::path> defaultPluginCandidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  // On Linux, /proc/self/exe names the running executable; where it cannot be read, the two
  // candidates beside the executable are left out.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder = executable.parent_path();
    candidates.push_back(folder / pluginFileName);
    // lexically_normal folds "bin/../lib" into "lib", so the path in the error message reads
    // plainly.
    candidates.push_back((folder / ".." / "lib" / "vst" / pluginFileName).lexically_normal());
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    candidates.push_back(std::filesystem::path(home) / ".vst" / pluginFileName);
  }
  candidates.emplace_back(std::string("/usr/local/lib/vst/") + pluginFileName);
  candidates.emplace_back(std::string("/usr/lib/vst/") + pluginFileName);
  return candidates;
}

std::filesystem::path locateDefaultPlugin() {
  const auto candidates = defaultPluginCandidates();
  std::string looked;
  for (const auto& candidate : candidates) {
    std::error_code error;
    // The error_code form treats an unreadable path as absent instead of throwing, and a directory
    // of that name does not count.
    if (std::filesystem::is_regular_file(candidate, error)) {
      return candidate;
    }
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  throw runtimeError("no plug-in found (looked for " + looked + "); name one with --plugin");
}

}  // namespace vexal
