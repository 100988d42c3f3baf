// The rendering engine of the onset-vibrato effect: two rings
// read back 256 frames late as the mean of eight taps, an onset detector, a countdown with glide,
// a triangle LFO that varies the read speed, and a release at block end.
//
// This is the literal reference: the algorithm step by step, in its order. It knows nothing
// of the plug-in interface; the effect asks the host for the transport record and forwards its
// render calls here. Both sample types share one code path and one state.
#pragma once

#include <cstdint>

#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "framework/EffectDescriptor.h"

namespace vexal {

namespace engine {
inline constexpr std::int32_t tapsPerFrame = 8;
inline constexpr double tapWeight = 0.125;           // each tap's share of an output sample
inline constexpr double unmodulatedTapStep = 0.125;  // eight steps make one slot per frame
inline constexpr double targetStep = 1.0;            // targetPosition advances one slot per frame
inline constexpr std::int32_t lfoHalfPeriod = 4000;  // frames between changes of direction
inline constexpr double triangleDivisor = lfoHalfPeriod * 0.5;
inline constexpr double lfoScale = 0.1;
inline constexpr double glideStep = 0.02;
// Longer blocks are processed as consecutive sub-blocks of at most this many frames, so
// that the write pass never overwrites a slot that the read pass has still to read.
inline constexpr std::int32_t maxSubBlockFrames = ringSlots - readLag;  // 4744
// The filter the effect passes to the host's transport query.
inline constexpr std::int32_t transportQueryFilter = 0xAA00;
}  // namespace engine

class OnsetVibratoEngine {
 public:
  // One render call. transport: the host's record for this call, or null when there is none (the
  // rewind test is then skipped and transportPosition kept). inputs and outputs hold two channel
  // pointers each and may be the same memory; when frames > 0 all four pointers must be valid.
  template <typename Sample>
  void render(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
              const TransportInfo* transport, const EngineParameters& parameters) noexcept;

  const EngineState& state() const noexcept { return state_; }
  EngineState& mutableState() noexcept { return state_; }

 private:
  EngineState state_;
};

extern template void OnsetVibratoEngine::render<float>(const float* const*, float* const*,
                                                       std::int32_t, const TransportInfo*,
                                                       const EngineParameters&) noexcept;
extern template void OnsetVibratoEngine::render<double>(const double* const*, double* const*,
                                                        std::int32_t, const TransportInfo*,
                                                        const EngineParameters&) noexcept;

}  // namespace vexal
