// Finds the plug-in built or installed together with the tool, so that users need not name it.
#pragma once

#include <filesystem>
#include <vector>

namespace vexal {

// The places looked at, in order: beside the executable, ../lib/vst beside it, the user's
// ~/.vst, then the system's vst folders.
std::vector<std::filesystem::path> defaultPluginCandidates();

// The first candidate that exists; throws a runtime error listing them all when none does.
std::filesystem::path locateDefaultPlugin();

}  // namespace vexal
