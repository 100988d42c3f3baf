// The rendering engine of the onset-vibrato effect: two rings read back 256 frames late as the
// mean of eight taps, an onset detector, a countdown with glide, a triangle LFO that varies the
// read speed, and a release at block end.
//
// This is the engine the effect runs. It gives the same bits as LiteralEngine, the algorithm
// written step by step, for every input, parameter value, block pattern and sample type (NaN
// outputs equal as NaNs): each frame's control step is the literal one, and only where an exact
// closed form provably gives the literal result does it replace the chain of eight position
// additions (ExactTapSums.h, SteadyRun.h); everywhere else the literal walk runs. It knows nothing
// of the plug-in interface; the effect asks the host for the transport record and forwards here.
#pragma once

#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/EngineGuards.h"
#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "framework/EffectDescriptor.h"

namespace vexal {

// The engine with a choice of exactness guards; production uses all of them (OnsetVibratoEngine).
template <typename Guards>
class GuardedOnsetVibratoEngine {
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

class OnsetVibratoEngine final : public GuardedOnsetVibratoEngine<AllGuards> {};

extern template void GuardedOnsetVibratoEngine<AllGuards>::render<float>(
    const float* const*, float* const*, std::int32_t, const TransportInfo*,
    const EngineParameters&) noexcept;
extern template void GuardedOnsetVibratoEngine<AllGuards>::render<double>(
    const double* const*, double* const*, std::int32_t, const TransportInfo*,
    const EngineParameters&) noexcept;

}  // namespace vexal
