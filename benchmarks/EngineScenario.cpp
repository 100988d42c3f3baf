#include "EngineScenario.h"

#include <random>

namespace vexal::bench {
namespace {

// DELAY as the host may send it: 50000 * 40000 samples, a countdown of 2 * 10^9 frames.
constexpr float endlessDelay = 50000.0f;

template <typename Sample>
void renderFrames(EffectDescriptor* instance, StereoBuffers<Sample>& buffers, std::int32_t frames) {
  const auto block = static_cast<std::int32_t>(buffers.leftIn.size());
  for (; frames > 0; frames -= block)
    renderBlock(instance, buffers, frames < block ? frames : block);
}

}  // namespace

const char* modeName(EngineMode mode) {
  switch (mode) {
    case EngineMode::idle: return "idle";
    case EngineMode::countingOnTarget: return "counting";
    case EngineMode::gliding: return "gliding";
    default: return "modulating";
  }
}

template <typename Sample>
StereoBuffers<Sample>::StereoBuffers(std::int32_t frames, unsigned seed)
    : leftIn(frames), rightIn(frames), leftOut(frames), rightOut(frames) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  for (std::int32_t i = 0; i < frames; ++i) {
    leftIn[i] = noise(random);
    rightIn[i] = noise(random);
  }
  inputs[0] = leftIn.data();
  inputs[1] = rightIn.data();
  outputs[0] = leftOut.data();
  outputs[1] = rightOut.data();
}

template <typename Sample>
void enterMode(EffectDescriptor* instance, EngineMode mode, StereoBuffers<Sample>& buffers) {
  switch (mode) {
    case EngineMode::idle:  // the noise never reaches KEYON
      setParameter(instance, parameter::keyOn, 1.0f);
      renderFrames(instance, buffers, 1024);
      return;
    case EngineMode::countingOnTarget:  // the first non-silent frame starts an endless countdown
      setParameter(instance, parameter::keyOn, 0.0f);
      setParameter(instance, parameter::delay, endlessDelay);
      renderFrames(instance, buffers, 1024);
      return;
    case EngineMode::gliding:
      // A vibrato of about 2200 frames leaves the read position ~100 slots ahead of the target;
      // a release, then an endless countdown glides it back and keeps it hunting around the
      // target (0.02 slot up or down each frame, never exactly on it).
      setParameter(instance, parameter::keyOn, 0.0f);
      setParameter(instance, parameter::delay, 0.0f);
      setParameter(instance, parameter::depth, 1.0f);
      setParameter(instance, parameter::keyOff, -1.0f);
      renderFrames(instance, buffers, 2500);
      setParameter(instance, parameter::keyOff, 1.0f);
      renderBlock(instance, buffers, 1);
      setParameter(instance, parameter::delay, endlessDelay);
      renderFrames(instance, buffers, 1024);
      return;
    case EngineMode::modulating:  // a vibrato that is never released
      setParameter(instance, parameter::keyOn, 0.0f);
      setParameter(instance, parameter::delay, 0.0f);
      setParameter(instance, parameter::depth, 1.0f);
      setParameter(instance, parameter::keyOff, -1.0f);
      renderFrames(instance, buffers, 1024);
      return;
  }
}

template struct StereoBuffers<float>;
template struct StereoBuffers<double>;
template void enterMode(EffectDescriptor*, EngineMode, StereoBuffers<float>&);
template void enterMode(EffectDescriptor*, EngineMode, StereoBuffers<double>&);

}  // namespace vexal::bench
