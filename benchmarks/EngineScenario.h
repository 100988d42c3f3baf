// The four engine states the benchmarks measure, each reached through parameters and signal only,
// and a stereo signal with the buffers a host hands over.
#pragma once

#include <cstdint>
#include <vector>

#include "LoadedPlugin.h"

namespace vexal::bench {

enum class EngineMode { idle, countingOnTarget, gliding, modulating };

const char* modeName(EngineMode mode);

// Stereo noise within -0.5..0.5 (float values), with the channel pointer arrays of both layouts.
template <typename Sample>
struct StereoBuffers {
  std::vector<Sample> leftIn, rightIn, leftOut, rightOut;
  Sample* inputs[2];
  Sample* outputs[2];

  StereoBuffers(std::int32_t frames, unsigned seed);
};

// Renders one block through the descriptor's entry for the sample type.
inline void renderBlock(EffectDescriptor* instance, StereoBuffers<float>& buffers,
                        std::int32_t frames) {
  instance->renderFloatFn(instance, buffers.inputs, buffers.outputs, frames);
}
inline void renderBlock(EffectDescriptor* instance, StereoBuffers<double>& buffers,
                        std::int32_t frames) {
  instance->renderDoubleFn(instance, buffers.inputs, buffers.outputs, frames);
}

// Sets the parameters and renders the lead-in that puts a fresh instance in the mode; the mode
// then lasts for at least 2 * 10^9 frames.
template <typename Sample>
void enterMode(EffectDescriptor* instance, EngineMode mode, StereoBuffers<Sample>& buffers);

}  // namespace vexal::bench
