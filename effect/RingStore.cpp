#include "effect/RingStore.h"

#include <algorithm>

namespace vexal::engine {
namespace {

// Whether a double survives the round trip through a float unchanged. NaN never does (it
// compares unequal), so a NaN double keeps its payload in a double slot.
bool fitsFloat(double value) noexcept {
  return static_cast<double>(static_cast<float>(value)) == value;
}

bool allFitFloats(const double* values, std::int32_t count) noexcept {
  std::int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d pair = _mm_loadu_pd(values + i);
    const __m128d roundTrip = _mm_cvtps_pd(_mm_cvtpd_ps(pair));
    if (_mm_movemask_pd(_mm_cmpneq_pd(pair, roundTrip)) != 0) return false;
  }
  return i == count || fitsFloat(values[i]);
}

}  // namespace

void RingStore::clear() noexcept {
  std::fill_n(narrowRing_, ringSlots, StereoSlot<float>{0.0f, 0.0f});
  narrow_ = true;
  floatFramesInARow_ = 0;
}

void RingStore::prepareFor(const float* const*, std::int32_t frames) noexcept {
  countWrites(true, frames);
}

void RingStore::prepareFor(const double* const* inputs, std::int32_t frames) noexcept {
  if (frames <= 0) return;
  const bool allFloat = allFitFloats(inputs[0], frames) && allFitFloats(inputs[1], frames);
  if (!allFloat && narrow_) widen();
  countWrites(allFloat, frames);
}

void RingStore::countWrites(bool allFloat, std::int32_t frames) noexcept {
  if (narrow_ || frames <= 0) return;
  floatFramesInARow_ =
      allFloat ? std::min(floatFramesInARow_ + std::min(frames, ringSlots), ringSlots) : 0;
}

void RingStore::finishCall() noexcept {
  if (narrow_ || floatFramesInARow_ < ringSlots) return;
  // A full turn has overwritten every slot with a float sample. The check of every slot keeps
  // the switch safe whatever the write positions did; it runs once per turn at most.
  const bool allFloat = std::all_of(wideRing_, wideRing_ + ringSlots, [](const auto& slot) {
    return fitsFloat(slot.left) && fitsFloat(slot.right);
  });
  if (allFloat) {
    std::transform(wideRing_, wideRing_ + ringSlots, narrowRing_, [](const auto& slot) {
      return StereoSlot<float>{static_cast<float>(slot.left), static_cast<float>(slot.right)};
    });
    narrow_ = true;
  }
  floatFramesInARow_ = 0;
}

void RingStore::widen() noexcept {
  std::transform(narrowRing_, narrowRing_ + ringSlots, wideRing_, [](const auto& slot) {
    return StereoSlot<double>{static_cast<double>(slot.left), static_cast<double>(slot.right)};
  });
  narrow_ = false;
  floatFramesInARow_ = 0;
}

void RingStore::copyInto(EngineState& state) const noexcept {
  for (std::int32_t slot = 0; slot < ringSlots; ++slot) {
    state.leftRing[slot] = narrow_ ? narrowRing_[slot].left : wideRing_[slot].left;
    state.rightRing[slot] = narrow_ ? narrowRing_[slot].right : wideRing_[slot].right;
  }
}

}  // namespace vexal::engine
