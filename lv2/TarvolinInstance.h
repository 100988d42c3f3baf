// One instance of the LV2 plug-in: the glue between the host's ports and OnsetVibratoEngine, the
// engine vexal.so runs. A run() is one engine block, with the parameters read from the control
// ports as vexal.so stores its own (widened to double, never clamped; DELAY saturated to a sample
// count) and the host's sample position from its time:Position records.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <cstdint>

#include "effect/EngineParameters.h"
#include "effect/OnsetVibratoEngine.h"
#include "framework/CHeapAllocated.h"
#include "lv2/HostPositionTracker.h"
#include "lv2/PositionRecordReader.h"
#include "lv2/TarvolinPorts.h"

namespace vexal::lv2 {

// Allocated from the C heap, as vexal.so's effect is, so that the module needs none of the C++
// runtime's allocator and exception support.
class TarvolinInstance : public CHeapAllocated {
 public:
  explicit TarvolinInstance(const LV2_Feature* const* features) noexcept;

  void connect(std::uint32_t port, void* data) noexcept;
  // Back to the state of a new instance: empty rings, idle, no known position.
  void activate() noexcept;
  void run(std::uint32_t frames) noexcept;

  const OnsetVibratoEngine& engine() const noexcept { return signalPath; }

 private:
  EngineParameters parameterSnapshot() const noexcept;
  void renderBlock(std::uint32_t start, std::int32_t frames) noexcept;

  OnsetVibratoEngine signalPath;
  PositionRecordReader positionReader;
  HostPositionTracker position;
  const float* audioIn[2] = {nullptr, nullptr};
  float* audioOut[2] = {nullptr, nullptr};
  const float* delayPort = nullptr;
  const float* depthPort = nullptr;
  const float* keyOnPort = nullptr;
  const float* keyOffPort = nullptr;
  float* latencyPort = nullptr;
  const LV2_Atom_Sequence* controlPort = nullptr;
};

}  // namespace vexal::lv2
