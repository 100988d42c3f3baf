// The fast engine's ring: one ring of 5000 stereo slots of doubles, a frame's left and right sample
// side by side, so that one load brings both channels of a tap and a frame's two tap sums travel
// in one SSE2 register (lane 0 left, lane 1 right; each lane adds as the scalar code would).
// The literal engine and the state record keep the same samples as two rings.
//
// The moves between the host's channel buffers and the ring are exact: a float widens to a double
// without rounding, and an output narrows to float as static_cast does.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "effect/EngineConstants.h"

namespace vexal::engine {

struct alignas(16) StereoSlot {
  double left;
  double right;
};

// The ring's slots and one pad slot past them, never written and never added: the four-frame
// taps load it as the upper slot of a frame whose taps all lie on the last slot.
using StereoRing = StereoSlot[ringSlots + 1];

// One slot: lane 0 left, lane 1 right.
inline __m128d loadFrame(const StereoSlot& slot) noexcept { return _mm_load_pd(&slot.left); }

// Two consecutive slots, one register per channel: lane 0 the first frame.
inline void loadTwoFrames(const StereoSlot* slots, __m128d& left, __m128d& right) noexcept {
  const __m128d first = loadFrame(slots[0]);
  const __m128d second = loadFrame(slots[1]);
  left = _mm_unpacklo_pd(first, second);
  right = _mm_unpackhi_pd(first, second);
}

// Two frames, one register per channel (lane 0 the first frame), into two slots.
inline void storeTwoFrames(__m128d left, __m128d right, StereoSlot* to) noexcept {
  _mm_store_pd(&to[0].left, _mm_unpacklo_pd(left, right));
  _mm_store_pd(&to[1].left, _mm_unpackhi_pd(left, right));
}

// Two floats of a channel, widened. Each pair comes from its own 8-byte load rather than from a
// shuffle of a 16-byte one: two shuffles fewer per four frames made float calls a few per cent
// faster.
inline __m128d loadTwoWidened(const float* samples) noexcept {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples))));
}

// Four frames of the host's channel buffers into four slots.
inline void copyFourToRing(const float* left, const float* right, StereoSlot* to) noexcept {
  storeTwoFrames(loadTwoWidened(left), loadTwoWidened(right), to);
  storeTwoFrames(loadTwoWidened(left + 2), loadTwoWidened(right + 2), to + 2);
}
inline void copyFourToRing(const double* left, const double* right, StereoSlot* to) noexcept {
  storeTwoFrames(_mm_loadu_pd(left), _mm_loadu_pd(right), to);
  storeTwoFrames(_mm_loadu_pd(left + 2), _mm_loadu_pd(right + 2), to + 2);
}

// One frame (lane 0 left, lane 1 right) into the two output channels.
inline void storeFrame(double* leftOut, double* rightOut, __m128d frame) noexcept {
  _mm_storel_pd(leftOut, frame);
  _mm_storeh_pd(rightOut, frame);
}
inline void storeFrame(float* leftOut, float* rightOut, __m128d frame) noexcept {
  const __m128 narrowed = _mm_cvtpd_ps(frame);
  _mm_store_ss(leftOut, narrowed);
  _mm_store_ss(rightOut, _mm_shuffle_ps(narrowed, narrowed, 1));
}

// Two consecutive frames of one channel (lane 0 the first) into its output.
inline void storePair(double* out, __m128d values) noexcept { _mm_storeu_pd(out, values); }
inline void storePair(float* out, __m128d values) noexcept {
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(values));
}

}  // namespace vexal::engine
