#include "FloorKernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::bench {
namespace {

constexpr std::int32_t blockSizes[] = {64, 512, 4096};

void serialChain(benchmark::State& state, std::int32_t frames) {
  double position = 0.0;
  double step = 0.125;
  for (auto _ : state) {
    benchmark::DoNotOptimize(step);  // unknown to the compiler: no closed form
    for (std::int32_t i = 0; i < frames; ++i) {
      for (std::int32_t tap = 0; tap < 8; ++tap) {
        position += step;
        if (position >= 5000.0) [[unlikely]] {
          position -= 5000.0;
        }
      }
    }
    benchmark::DoNotOptimize(position);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

template <typename Sample>
void loadsSumsStores(benchmark::State& state, std::int32_t frames) {
  std::vector<double> leftRing(5000, 0.25), rightRing(5000, -0.25);
  std::vector<Sample> leftOut(static_cast<std::size_t>(frames)), rightOut(leftOut.size());
  for (auto _ : state) {
    for (std::int32_t i = 0; i < frames; ++i) {
      double left = leftRing[i];
      double right = rightRing[i];
      for (std::int32_t tap = 1; tap < 8; ++tap) {
        left += leftRing[i + tap];
        right += rightRing[i + tap];
      }
      leftOut[i] = static_cast<Sample>(left * 0.125);
      rightOut[i] = static_cast<Sample>(right * 0.125);
    }
    benchmark::DoNotOptimize(leftOut.data());
    benchmark::DoNotOptimize(rightOut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

}  // namespace

void registerFloorKernels() {
  for (const std::int32_t frames : blockSizes) {
    const std::string size = std::to_string(frames);
    benchmark::RegisterBenchmark(("floor/chain/" + size).c_str(), serialChain, frames);
    benchmark::RegisterBenchmark(("floor/memory/float/" + size).c_str(), loadsSumsStores<float>,
                                 frames);
    benchmark::RegisterBenchmark(("floor/memory/double/" + size).c_str(), loadsSumsStores<double>,
                                 frames);
  }
}

}  // namespace vexal::bench
