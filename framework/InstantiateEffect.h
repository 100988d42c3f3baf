// The one place that names the concrete effect: makes a new instance for the entry function.
#pragma once

#include "framework/BasicEffect.h"

namespace vexal {

// A new effect bound to the host's callback, or null when the heap is exhausted.
BasicEffect* instantiateEffect(HostCallback hostCallback) noexcept;

}  // namespace vexal
