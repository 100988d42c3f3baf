#include "effect/OnsetVibratoEngine.h"

namespace vexal {

namespace engine {

// What libgcc's start-up code found (the call only initialises it if that has not run yet, as
// when a static initialiser asks first).
bool processorHasAvx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace engine

template void GuardedOnsetVibratoEngine<AllGuards>::render<float>(const float* const*,
                                                                  float* const*, std::int32_t,
                                                                  const double*,
                                                                  const EngineParameters&) noexcept;
template void GuardedOnsetVibratoEngine<AllGuards>::render<double>(
    const double* const*, double* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;

}  // namespace vexal
