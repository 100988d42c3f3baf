#include "effect/OnsetVibratoEngine.h"

namespace vexal {

template void GuardedOnsetVibratoEngine<AllGuards>::render<float>(const float* const*,
                                                                  float* const*, std::int32_t,
                                                                  const double*,
                                                                  const EngineParameters&) noexcept;
template void GuardedOnsetVibratoEngine<AllGuards>::render<double>(
    const double* const*, double* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;

}  // namespace vexal
