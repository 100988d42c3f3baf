#include "RenderLoop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <initializer_list>
#include <vector>

#include "AudioSources.h"
#include "OutputFile.h"
#include "PluginHost.h"
#include "RenderError.h"
#include "Reports.h"

namespace vexal {

namespace {

// Frames moved per file read or write: large enough that libsndfile's per-call cost vanishes.
constexpr std::int64_t chunkFrames = 16384;
constexpr int maximumChannels = 2;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterruption(int /*signal*/) { interrupted = 1; }

float peakOf(const float* samples, std::int64_t count) noexcept {
  float peak = 0.0f;
  for (std::int64_t i = 0; i < count; ++i) {
    peak = std::max(peak, std::abs(samples[i]));
  }
  return peak;
}

// Everything the loop needs is allocated here, once; the loop itself allocates nothing.
template <typename Sample>
class BlockRenderer {
 public:
  BlockRenderer(PluginHost& host, AudioSource& input, OutputFile& target, OutputFile* dry,
                RenderPlan renderPlan, ProgressMeter& meter)
      : plugin(host),
        source(input),
        output(target),
        dryCopy(dry),
        plan(std::move(renderPlan)),
        progress(meter),
        sourceChannels(input.channels()),
        pluginInputs(std::clamp(host.inputCount(), 1, maximumChannels)),
        pluginOutputs(std::clamp(host.outputCount(), 1, maximumChannels)),
        sourceChunk(static_cast<std::size_t>(chunkFrames * sourceChannels)),
        outputChunk(static_cast<std::size_t>(chunkFrames * pluginOutputs)) {
    const auto blockFrames =
        static_cast<std::size_t>(*std::max_element(plan.blockSizes.begin(), plan.blockSizes.end()));
    for (int channel = 0; channel < maximumChannels; ++channel) {
      inputBuffers[channel].assign(blockFrames, Sample(0));
      outputBuffers[channel].assign(blockFrames, Sample(0));
      inputPointers[channel] = inputBuffers[channel].data();
      outputPointers[channel] = outputBuffers[channel].data();
    }
    statistics.latencyFrames = plan.compensateLatency ? std::max(plugin.initialDelay(), 0) : 0;
    framesToDrop = statistics.latencyFrames;
    silenceToAppend = plan.tailFrames + statistics.latencyFrames;
  }

  RenderStatistics run() {
    while (true) {
      if (interrupted != 0) {
        throw RenderError("interrupted; " + output.target() + " left untouched",
                          interruptedExitCode);
      }
      const std::int32_t frames = fillInputs(nextBlockSize());
      if (frames == 0) {
        break;
      }
      plugin.render(inputPointers.data(), outputPointers.data(), frames);
      const std::int32_t dropped =
          static_cast<std::int32_t>(std::min<std::int64_t>(framesToDrop, frames));
      framesToDrop -= dropped;
      emitOutputs(dropped, frames);
      progress.advance(frames);
    }
    flushOutput();
    return statistics;
  }

 private:
  std::int32_t nextBlockSize() noexcept {
    const std::int32_t size = plan.blockSizes[blockCursor];
    blockCursor = blockCursor + 1 == plan.blockSizes.size() ? 0 : blockCursor + 1;
    return size;
  }

  // Fills the plug-in's inputs with up to `frames` frames: the source, then the silence of the
  // tail and of the latency flush. Answers fewer only at the very end.
  std::int32_t fillInputs(std::int32_t frames) {
    std::int32_t filled = 0;
    while (filled < frames) {
      if (chunkCursor == chunkFill && !sourceEnded) {
        readChunk();
        continue;
      }
      if (sourceEnded) {
        const auto silent =
            static_cast<std::int32_t>(std::min<std::int64_t>(frames - filled, silenceToAppend));
        if (silent == 0) {
          break;
        }
        for (int channel = 0; channel < pluginInputs; ++channel) {
          std::fill_n(inputPointers[channel] + filled, silent, Sample(0));
        }
        silenceToAppend -= silent;
        filled += silent;
        continue;
      }
      const auto count = static_cast<std::int32_t>(
          std::min<std::int64_t>(frames - filled, chunkFill - chunkCursor));
      deinterleave(filled, count);
      chunkCursor += count;
      filled += count;
    }
    return filled;
  }

  void readChunk() {
    chunkFill = source.read(sourceChunk.data(), chunkFrames);
    chunkCursor = 0;
    if (chunkFill == 0) {
      sourceEnded = true;
      return;
    }
    statistics.inputFrames += chunkFill;
    statistics.inputPeak =
        std::max(statistics.inputPeak, peakOf(sourceChunk.data(), chunkFill * sourceChannels));
    if (dryCopy != nullptr) {
      dryCopy->write(sourceChunk.data(), chunkFill);
    }
  }

  // A mono source feeds every plug-in input.
  void deinterleave(std::int32_t offset, std::int32_t count) noexcept {
    const float* frame = sourceChunk.data() + chunkCursor * sourceChannels;
    for (int channel = 0; channel < pluginInputs; ++channel) {
      const float* sample = frame + std::min(channel, sourceChannels - 1);
      Sample* destination = inputPointers[channel] + offset;
      for (std::int32_t i = 0; i < count; ++i) {
        destination[i] =
            static_cast<Sample>(sample[static_cast<std::ptrdiff_t>(i) * sourceChannels]);
      }
    }
  }

  void emitOutputs(std::int32_t first, std::int32_t end) {
    std::int32_t position = first;
    while (position < end) {
      const auto count = static_cast<std::int32_t>(
          std::min<std::int64_t>(end - position, chunkFrames - outputFill));
      float* frame = outputChunk.data() + outputFill * pluginOutputs;
      float peak = statistics.outputPeak;
      for (int channel = 0; channel < pluginOutputs; ++channel) {
        const Sample* sample = outputPointers[channel] + position;
        float* destination = frame + channel;
        for (std::int32_t i = 0; i < count; ++i) {
          const auto value = static_cast<float>(sample[i]);
          destination[static_cast<std::ptrdiff_t>(i) * pluginOutputs] = value;
          peak = std::max(peak, std::abs(value));
        }
      }
      statistics.outputPeak = peak;
      outputFill += count;
      position += count;
      if (outputFill == chunkFrames) {
        flushOutput();
      }
    }
  }

  void flushOutput() {
    if (outputFill > 0) {
      output.write(outputChunk.data(), outputFill);
      statistics.outputFrames += outputFill;
      outputFill = 0;
    }
  }

  PluginHost& plugin;
  AudioSource& source;
  OutputFile& output;
  OutputFile* dryCopy;
  RenderPlan plan;
  std::size_t blockCursor = 0;
  ProgressMeter& progress;
  int sourceChannels;
  int pluginInputs;
  int pluginOutputs;

  std::vector<float> sourceChunk;
  std::int64_t chunkFill = 0;
  std::int64_t chunkCursor = 0;
  bool sourceEnded = false;
  std::int64_t silenceToAppend = 0;
  std::int64_t framesToDrop = 0;

  std::array<std::vector<Sample>, maximumChannels> inputBuffers;
  std::array<std::vector<Sample>, maximumChannels> outputBuffers;
  std::array<Sample*, maximumChannels> inputPointers{};
  std::array<Sample*, maximumChannels> outputPointers{};

  std::vector<float> outputChunk;
  std::int64_t outputFill = 0;
  RenderStatistics statistics;
};

}  // namespace

void catchInterruptions() {
  struct sigaction action {};
  action.sa_handler = noteInterruption;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

RenderStatistics renderThroughPlugin(PluginHost& plugin, AudioSource& source, OutputFile& output,
                                     OutputFile* dryCopy, RenderPlan plan,
                                     ProgressMeter& progress) {
  if (plan.precision == Precision::doubleFloat) {
    return BlockRenderer<double>(plugin, source, output, dryCopy, std::move(plan), progress).run();
  }
  return BlockRenderer<float>(plugin, source, output, dryCopy, std::move(plan), progress).run();
}

}  // namespace vexal
