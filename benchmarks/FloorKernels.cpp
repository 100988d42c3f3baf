#include "FloorKernels.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

// (d) for many instances: what an idle instance moves per 512-frame block, with next to no
// arithmetic. Each instance owns a ring of 5000 stereo slots of two doubles (80 KB) and float input
// and output buffers; a block interleaves 512 input frames into the ring at the write position,
// widening them, and reads 512 slots 256 behind it back out, narrowing them, with SSE2. Positions
// stay multiples of 8, so every piece between wraps is a whole number of registers.
struct MemoryPatternInstance {
  static constexpr std::int32_t slots = 5000, frames = 512, lag = 256;
  std::vector<double> ring = std::vector<double>(2 * slots);  // left, right, left, right, ...
  std::vector<float> leftIn = std::vector<float>(frames, 0.25f), rightIn = leftIn, leftOut = leftIn,
                     rightOut = leftIn;
  std::int32_t writeSlot = lag;

  void renderBlock() {
    for (std::int32_t done = 0; done < frames;) {  // write pass, split at the wrap
      const std::int32_t count = std::min(frames - done, slots - writeSlot);
      for (std::int32_t k = 0; k < count; k += 2) {
        const __m128d left = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&leftIn[done + k]))));
        const __m128d right = _mm_cvtps_pd(_mm_castsi128_ps(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&rightIn[done + k]))));
        _mm_storeu_pd(&ring[2 * (writeSlot + k)], _mm_unpacklo_pd(left, right));
        _mm_storeu_pd(&ring[2 * (writeSlot + k + 1)], _mm_unpackhi_pd(left, right));
      }
      done += count;
      writeSlot = writeSlot + count == slots ? 0 : writeSlot + count;
    }
    std::int32_t readSlot = writeSlot - frames - lag;
    while (readSlot < 0) readSlot += slots;
    for (std::int32_t done = 0; done < frames;) {  // read pass
      const std::int32_t count = std::min(frames - done, slots - readSlot);
      for (std::int32_t k = 0; k < count; k += 2) {
        const __m128d first = _mm_loadu_pd(&ring[2 * (readSlot + k)]);
        const __m128d second = _mm_loadu_pd(&ring[2 * (readSlot + k + 1)]);
        const __m128 left = _mm_cvtpd_ps(_mm_unpacklo_pd(first, second));
        const __m128 right = _mm_cvtpd_ps(_mm_unpackhi_pd(first, second));
        _mm_storel_pi(reinterpret_cast<__m64*>(&leftOut[done + k]), left);
        _mm_storel_pi(reinterpret_cast<__m64*>(&rightOut[done + k]), right);
      }
      done += count;
      readSlot = readSlot + count == slots ? 0 : readSlot + count;
    }
  }
};

void memoryPatternInstances(benchmark::State& state, std::int32_t count) {
  std::vector<std::unique_ptr<MemoryPatternInstance>> instances;
  for (std::int32_t i = 0; i < count; ++i) {
    instances.push_back(std::make_unique<MemoryPatternInstance>());
  }
  for (auto _ : state) {
    for (auto& instance : instances) instance->renderBlock();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * MemoryPatternInstance::frames * count);
}

}  // namespace

void registerFloorKernels() {
  for (const std::int32_t count : {1, 16, 256, 1024}) {
    benchmark::RegisterBenchmark(("instances/floor-memory/float/" + std::to_string(count)).c_str(),
                                 memoryPatternInstances, count);
  }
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
