// The literal rendering engine of the onset-vibrato effect: two rings
// read back 256 frames late as the mean of eight taps, an onset detector, a countdown with glide,
// a triangle LFO that varies the read speed, and a release at block end.
//
// This is the literal reference: the algorithm step by step, in its order, with nothing clever in
// it. The tests hold the fast engine (OnsetVibratoEngine) to its output and state bit for bit; it
// shares no arithmetic with that engine, so a slip in one cannot hide in the other. Both sample
// types share one code path and one state.
#pragma once

#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/EngineParameters.h"
#include "effect/EngineState.h"

namespace vexal {

class LiteralEngine {
 public:
  // One render call. hostSamplePosition: the host's sample position at the call's first frame, or
  // null when the host gives none (the rewind test is then skipped and transportPosition kept).
  // inputs and outputs hold two channel pointers each and may be the same memory; when frames > 0
  // all four pointers must be valid.
  template <typename Sample>
  void render(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
              const double* hostSamplePosition, const EngineParameters& parameters) noexcept;

  const EngineState& state() const noexcept { return state_; }
  EngineControl& mutableControl() noexcept { return state_; }

 private:
  EngineState state_;
};

extern template void LiteralEngine::render<float>(const float* const*, float* const*, std::int32_t,
                                                  const double*, const EngineParameters&) noexcept;
extern template void LiteralEngine::render<double>(const double* const*, double* const*,
                                                   std::int32_t, const double*,
                                                   const EngineParameters&) noexcept;

}  // namespace vexal
