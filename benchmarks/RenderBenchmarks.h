// Rendering through the loaded module's descriptor, exactly as a host calls it: one instance per
// engine state, sample type and block size, and many instances round robin.
#pragma once

#include "LoadedPlugin.h"

namespace vexal::bench {

void registerRenderBenchmarks(const LoadedPlugin& plugin);

}  // namespace vexal::bench
