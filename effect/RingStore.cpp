#include "effect/RingStore.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace vexal::engine {
namespace {

// Whether a double survives the round trip through a float with every bit. A NaN survives only
// when a float keeps its payload (a signalling one comes back quiet), so no slot changes a bit.
bool fitsFloat(double value) noexcept {
  const double roundTrip = static_cast<double>(static_cast<float>(value));
  return std::bit_cast<std::uint64_t>(roundTrip) == std::bit_cast<std::uint64_t>(value);
}

// The same for two channels of count samples, without a branch per sample: the bits that change
// in the round trip are gathered and tested once per stretch, so that audio which needs doubles
// is found in its first stretch.
bool allFitFloats(const double* left, const double* right, std::int32_t count) noexcept {
  constexpr std::int32_t stretch = 64;
  const __m128i zero = _mm_setzero_si128();
  std::int32_t i = 0;
  while (i + 2 <= count) {
    const std::int32_t stretchEnd = std::min(count & ~1, i + stretch);
    __m128d changed = _mm_setzero_pd();
    for (; i < stretchEnd; i += 2) {
      const __m128d l = _mm_loadu_pd(left + i);
      const __m128d r = _mm_loadu_pd(right + i);
      changed = _mm_or_pd(changed, _mm_xor_pd(l, _mm_cvtps_pd(_mm_cvtpd_ps(l))));
      changed = _mm_or_pd(changed, _mm_xor_pd(r, _mm_cvtps_pd(_mm_cvtpd_ps(r))));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(changed), zero)) != 0xFFFF) {
      return false;
    }
  }
  return i == count || (fitsFloat(left[i]) && fitsFloat(right[i]));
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
  const bool allFloat = allFitFloats(inputs[0], inputs[1], frames);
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
