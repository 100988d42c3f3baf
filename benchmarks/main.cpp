// vexal-benchmarks: the rendering engine through the built plug-in module, beside the floor
// kernels it is judged against. Google Benchmark's flags apply (--benchmark_filter,
// --benchmark_repetitions, --benchmark_enable_random_interleaving, --benchmark_out=...json);
// after the run a summary gives every median with its ratios to the memory floor (d) and the
// chain floor (a).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

#include "FloorKernels.h"
#include "LoadedPlugin.h"
#include "RatioSummary.h"
#include "RenderBenchmarks.h"

int main(int argc, char** argv) {
  using namespace vexal::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    const LoadedPlugin plugin(pluginPath());
    std::printf("module: %s\n", pluginPath().c_str());
    registerFloorKernels();
    registerRenderBenchmarks(plugin);
    RatioSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.printSummary();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vexal-benchmarks: %s\n", error.what());
    return 1;
  }
  return 0;
}
