/*
 * Registers render benchmarks that drive the loaded module through its descriptor, one per engine
 * mode, sample type and block size, plus many-instance benchmarks for the idle and modulating
 * modes. Each benchmark opens its own instances and enters the mode with `enterMode`'s lead-in
 * before the timed loop, so the lead-in is never measured. It then times only `renderBlock` calls
 * and closes every instance after the loop.
 */
#include "RenderBenchmarks.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineScenario.h"

namespace vexal::bench {
namespace {

constexpr std::int32_t blockSizes[] = {64, 512, 4096};
constexpr std::int32_t instanceCounts[] = {1, 16, 256, 1024};
constexpr std::int32_t instanceBlockFrames = 512;

template <typename Sample>
void renderOneInstance(benchmark::State& state, const LoadedPlugin* plugin, EngineMode mode,
                       std::int32_t frames) {
  // The maximum block size equals the timed block, so every timed call renders a full block. Seed
  // 1 gives every single-instance benchmark the same noise.
  EffectDescriptor* instance = plugin->openInstance(frames);
  StereoBuffers<Sample> buffers(frames, 1);
  enterMode(instance, mode, buffers);
  for (auto _ : state) {
    renderBlock(instance, buffers, frames);
    // Keeps the compiler from treating the output writes as unused.
    benchmark::ClobberMemory();
  }
  // Items are frames, so the reported rate is frames per second; `RatioSummary` turns this into
  // nanoseconds per frame.
  state.SetItemsProcessed(state.iterations() * frames);
  LoadedPlugin::closeInstance(instance);
}

// Each instance with its own buffers, as a host's tracks; one iteration renders one block on
// every instance in turn. Items are frames times instances.
template <typename Sample>
void renderManyInstances(benchmark::State& state, const LoadedPlugin* plugin, EngineMode mode,
                         std::int32_t count) {
  // Each track is heap-allocated, so its address stays fixed while the vector grows.
  struct Track {
    EffectDescriptor* instance;
    StereoBuffers<Sample> buffers;
  };
  std::vector<std::unique_ptr<Track>> tracks;
  for (std::int32_t i = 0; i < count; ++i) {
    // Seed `i` gives each track its own noise.
    tracks.push_back(std::make_unique<Track>(Track{plugin->openInstance(instanceBlockFrames),
                                                   StereoBuffers<Sample>(instanceBlockFrames, i)}));
    enterMode(tracks.back()->instance, mode, tracks.back()->buffers);
  }
  for (auto _ : state) {
    for (auto& track : tracks) renderBlock(track->instance, track->buffers, instanceBlockFrames);
    benchmark::ClobberMemory();
  }
  // Items per iteration are 512 times the count: 256 instances give 131072 frames.
  state.SetItemsProcessed(state.iterations() * instanceBlockFrames * count);
  for (auto& track : tracks) LoadedPlugin::closeInstance(track->instance);
}

}  // namespace

// The plugin's address is stored in every registration, so the plugin must outlive
// `RunSpecifiedBenchmarks`.
void registerRenderBenchmarks(const LoadedPlugin& plugin) {
  const EngineMode modes[] = {EngineMode::idle, EngineMode::countingOnTarget, EngineMode::gliding,
                              EngineMode::modulating};
  for (const EngineMode mode : modes) {
    for (const std::int32_t frames : blockSizes) {
      // Names follow "engine/<mode>/<precision>/<size>"; `RatioSummary` finds its references by
      // these slash-separated fields.
      const std::string name = std::string("engine/") + modeName(mode);
      const std::string size = "/" + std::to_string(frames);
      benchmark::RegisterBenchmark((name + "/float" + size).c_str(), renderOneInstance<float>,
                                   &plugin, mode, frames);
      benchmark::RegisterBenchmark((name + "/double" + size).c_str(), renderOneInstance<double>,
                                   &plugin, mode, frames);
    }
  }
  // The many-instance benchmarks cover only the idle and modulating modes.
  for (const EngineMode mode : {EngineMode::idle, EngineMode::modulating}) {
    for (const std::int32_t count : instanceCounts) {
      const std::string name = std::string("instances/") + modeName(mode);
      const std::string size = "/" + std::to_string(count);
      benchmark::RegisterBenchmark((name + "/float" + size).c_str(), renderManyInstances<float>,
                                   &plugin, mode, count);
      benchmark::RegisterBenchmark((name + "/double" + size).c_str(), renderManyInstances<double>,
                                   &plugin, mode, count);
    }
  }
}

}  // namespace vexal::bench
