// The rendering engine of the onset-vibrato effect: two rings read back 256 frames late as the
// mean of eight taps, an onset detector, a countdown with glide, a triangle LFO that varies the
// read speed, and a release at block end.
//
// This is the engine the effect runs. It gives the same bits as LiteralEngine, the algorithm
// written step by step, for every input, parameter value, block pattern and sample type (NaN
// outputs equal as NaNs): each frame's control step is the literal one, and only where an exact
// closed form provably gives the literal result does it replace the chain of eight position
// additions (ExactTapSums.h, SteadyRun.h); everywhere else the literal walk runs. The two rings
// are kept as one ring of stereo slots, in floats while the samples allow (RingStore.h). It knows
// nothing of the plug-in interface; each plug-in format asks its host for the
// sample position and forwards it here.
#pragma once

#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/EngineGuards.h"
#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "effect/RingStore.h"

namespace vexal {

// The engine with a choice of exactness guards; production uses all of them (OnsetVibratoEngine).
template <typename Guards>
class GuardedOnsetVibratoEngine {
 public:
  // One render call. hostSamplePosition: the host's sample position at the call's first frame, or
  // null when the host gives none (the rewind test is then skipped and transportPosition kept). inputs and outputs hold two channel
  // pointers each and may be the same memory; when frames > 0 all four pointers must be valid.
  template <typename Sample>
  void render(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
              const double* hostSamplePosition, const EngineParameters& parameters) noexcept;

  // The whole state as the literal engine would hold it, rings as doubles (a copy: for tests and
  // diagnostics, not for the audio thread).
  EngineState state() const noexcept {
    EngineState whole;
    static_cast<EngineControl&>(whole) = control_;
    rings_.copyInto(whole);
    return whole;
  }
  EngineControl& mutableControl() noexcept { return control_; }
  // Whether the ring currently keeps its samples as floats (see RingStore).
  bool keepsFloatSlots() const noexcept { return rings_.isNarrow(); }

 private:
  template <typename Sample, typename Slot>
  void renderWithRing(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
                      engine::StereoRing<Slot>& ring, const EngineParameters& parameters) noexcept;

  EngineControl control_;
  engine::RingStore rings_;
};

class OnsetVibratoEngine final : public GuardedOnsetVibratoEngine<AllGuards> {};

extern template void GuardedOnsetVibratoEngine<AllGuards>::render<float>(
    const float* const*, float* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;
extern template void GuardedOnsetVibratoEngine<AllGuards>::render<double>(
    const double* const*, double* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;

}  // namespace vexal
