#include "effect/OnsetVibratoEngine.h"

namespace vexal {

namespace engine {
namespace {
// Read once when the module loads.
const bool hasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace

bool processorHasAvx2() noexcept { return hasAvx2; }
}  // namespace engine

template void GuardedOnsetVibratoEngine<AllGuards>::render<float>(const float* const*,
                                                                  float* const*, std::int32_t,
                                                                  const double*,
                                                                  const EngineParameters&) noexcept;
template void GuardedOnsetVibratoEngine<AllGuards>::render<double>(
    const double* const*, double* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;

}  // namespace vexal
