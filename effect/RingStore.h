// The fast engine's rings: one ring of stereo slots, each slot a frame's left and right sample
// side by side, so that one load brings both channels of a tap.
//
// Every slot holds an input sample, so while every sample written is a float (all samples of a
// float call, and those of a double call whose audio started as float) the slots are kept as
// floats: an instance then moves half the memory per frame, which is what many instances at once
// are bound by. Reading a float slot as a double is exact, so the taps, sums and outputs carry
// the same bits either way. A double call with a sample that no float holds exactly (NaN included,
// whose payload a float may not keep) widens the ring to doubles before it writes; a full turn of
// the ring (5000 frames) written with float samples narrows it again, after a check of every slot.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "effect/EngineState.h"

namespace vexal::engine {

template <typename Slot>
struct alignas(2 * sizeof(Slot)) StereoSlot {
  Slot left;
  Slot right;
};

template <typename Slot>
using StereoRing = StereoSlot<Slot>[ringSlots];

// One slot as doubles: lane 0 left, lane 1 right.
inline __m128d loadFrame(const StereoSlot<double>& slot) noexcept {
  return _mm_load_pd(&slot.left);
}
inline __m128d loadFrame(const StereoSlot<float>& slot) noexcept {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&slot))));
}

// Two consecutive slots as doubles, one register per channel: lane 0 the first frame.
inline void loadTwoFrames(const StereoSlot<double>* slots, __m128d& left, __m128d& right) noexcept {
  const __m128d first = _mm_load_pd(&slots[0].left);
  const __m128d second = _mm_load_pd(&slots[1].left);
  left = _mm_unpacklo_pd(first, second);
  right = _mm_unpackhi_pd(first, second);
}
inline void loadTwoFrames(const StereoSlot<float>* slots, __m128d& left, __m128d& right) noexcept {
  const __m128 both = _mm_loadu_ps(&slots[0].left);
  const __m128d first = _mm_cvtps_pd(both);
  const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(both, both));
  left = _mm_unpacklo_pd(first, second);
  right = _mm_unpackhi_pd(first, second);
}

class RingStore {
 public:
  bool isNarrow() const noexcept { return narrow_; }
  StereoRing<float>& narrow() noexcept { return narrowRing_; }
  StereoRing<double>& wide() noexcept { return wideRing_; }

  // Every sample +0.0, as floats.
  void clear() noexcept;

  // Before a call writes its samples: widens the ring when a sample needs a double.
  void prepareFor(const float* const* inputs, std::int32_t frames) noexcept;
  void prepareFor(const double* const* inputs, std::int32_t frames) noexcept;

  // After the call: narrows the ring once a full turn of float samples has been written.
  void finishCall() noexcept;

  // The ring as the two double rings of a state record.
  void copyInto(EngineState& state) const noexcept;

 private:
  void countWrites(bool allFloat, std::int32_t frames) noexcept;
  void widen() noexcept;

  StereoRing<float> narrowRing_ = {};  // first: the memory an instance usually touches
  bool narrow_ = true;
  // Frames written since the last sample that needed a double, up to a turn; counted while wide.
  std::int32_t floatFramesInARow_ = 0;
  StereoRing<double> wideRing_ = {};
};

}  // namespace vexal::engine
