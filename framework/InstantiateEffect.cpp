/*
 * Builds a new OnsetVibratoEffect for each call of the entry function.
 */
#include "framework/InstantiateEffect.h"

#include <new>

#include "effect/OnsetVibratoEffect.h"

namespace vexal {

BasicEffect* instantiateEffect(HostCallback hostCallback) noexcept {
  return new (std::nothrow) OnsetVibratoEffect(hostCallback);
}

}  // namespace vexal
