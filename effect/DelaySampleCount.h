// The rule that turns a DELAY amount in samples into the engine's sample count. Every plug-in
// format ends here: vexal.so after mapping its 0..1 value to 0..40000, the LV2 adapter straight
// from its port, which carries the sample count itself. One rule, so that equal counts render equal
// bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vexal {

// samples truncated toward zero, saturated to the int32 range; NaN gives 0.
inline std::int32_t saturatedDelaySamples(double samples) noexcept {
  const double whole = std::trunc(samples);
  if (std::isnan(whole)) return 0;
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  if (whole <= lowest) return std::numeric_limits<std::int32_t>::min();
  if (whole >= highest) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(whole);
}

}  // namespace vexal
