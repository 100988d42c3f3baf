#include "lv2/TarvolinInstance.h"

#include <limits>
#include <memory>

#include "effect/DelaySampleCount.h"
#include "effect/EngineState.h"

namespace vexal::lv2 {
namespace {

// The latency is the engine's read lag (the description's default on the latency port says the
// same).
constexpr float latencyFrames = static_cast<float>(engine::readLag);

}  // namespace

TarvolinInstance::TarvolinInstance(const LV2_Feature* const* features) noexcept
    : positionReader(features) {}

void TarvolinInstance::connect(std::uint32_t port, void* data) noexcept {
  switch (port) {
    case inLeft: audioIn[0] = static_cast<const float*>(data); return;
    case inRight: audioIn[1] = static_cast<const float*>(data); return;
    case outLeft: audioOut[0] = static_cast<float*>(data); return;
    case outRight: audioOut[1] = static_cast<float*>(data); return;
    case delay: delayPort = static_cast<const float*>(data); return;
    case depth: depthPort = static_cast<const float*>(data); return;
    case keyOn: keyOnPort = static_cast<const float*>(data); return;
    case keyOff: keyOffPort = static_cast<const float*>(data); return;
    case latency:
      // Written here too, not only in run(): some hosts (Audacity 3.2) read the latency between
      // connecting and the first run, and compensate only what they read then.
      latencyPort = static_cast<float*>(data);
      if (latencyPort != nullptr) *latencyPort = latencyFrames;
      return;
    case control: controlPort = static_cast<const LV2_Atom_Sequence*>(data); return;
    default: return;
  }
}

void TarvolinInstance::activate() noexcept {
  // The engine is plain data; a new one in place costs no stack for a second copy of the rings.
  std::destroy_at(&signalPath);
  std::construct_at(&signalPath);
  position.reset();
}

// An unconnected control port reads as the engine's own default, the value vexal.so starts with
// before a host sets anything.
EngineParameters TarvolinInstance::parameterSnapshot() const noexcept {
  EngineParameters parameters;
  if (delayPort != nullptr) parameters.delaySamples = saturatedDelaySamples(*delayPort);
  if (depthPort != nullptr) parameters.depthAmount = *depthPort;
  if (keyOnPort != nullptr) parameters.keyOnLevel = *keyOnPort;
  if (keyOffPort != nullptr) parameters.keyOffLevel = *keyOffPort;
  return parameters;
}

void TarvolinInstance::run(std::uint32_t frames) noexcept {
  if (latencyPort != nullptr) *latencyPort = latencyFrames;
  positionReader.read(controlPort, frames, position);
  // The engine counts frames in int32; a longer run (no host sends one) goes as several blocks.
  std::uint32_t done = 0;
  do {
    constexpr std::uint32_t mostFrames = std::numeric_limits<std::int32_t>::max();
    const std::uint32_t blockFrames = frames - done < mostFrames ? frames - done : mostFrames;
    renderBlock(done, static_cast<std::int32_t>(blockFrames));
    position.finishBlock(blockFrames);
    done += blockFrames;
  } while (done < frames);
}

void TarvolinInstance::renderBlock(std::uint32_t start, std::int32_t frames) noexcept {
  // As vexal.so with a missing channel: nothing rendered, the engine untouched.
  const bool allAudio = audioIn[0] != nullptr && audioIn[1] != nullptr && audioOut[0] != nullptr &&
                        audioOut[1] != nullptr;
  if (frames > 0 && !allAudio) return;
  const float* const inputs[2] = {allAudio ? audioIn[0] + start : nullptr,
                                  allAudio ? audioIn[1] + start : nullptr};
  float* const outputs[2] = {allAudio ? audioOut[0] + start : nullptr,
                             allAudio ? audioOut[1] + start : nullptr};
  signalPath.render(inputs, outputs, frames, position.positionAtBlockStart(), parameterSnapshot());
}

}  // namespace vexal::lv2
