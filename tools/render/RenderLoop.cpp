#include "RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "AudioSources.h"
#include "OutputFile.h"
#include "PluginHost.h"
#include "RenderError.h"
#include "Reports.h"
#include "SampleMeasures.h"

namespace vexal {

namespace {

// Frames moved per file read or write: large enough that libsndfile's per-call cost vanishes.
constexpr std::int64_t chunkFrames = 16384;

// Channel pointers handed to the plug-in. Those beyond its counts lead to spare buffers, so that a
// plug-in that grows its counts in the middle of a call writes there, not past the arrays.
constexpr std::size_t pointerSlots = 256;

// A source read a chunk at a time, its frames taken out in any portions.
struct ChunkedSource {
  explicit ChunkedSource(AudioSource* audio)
      : source(audio),
        channels(audio != nullptr ? audio->channels() : 0),
        chunk(static_cast<std::size_t>(chunkFrames * channels)) {}

  // Reads the next chunk when the last is used up; answers the frames at hand, 0 at the end.
  std::int64_t available() {
    if (cursor == fill && !ended) {
      fill = source->read(chunk.data(), chunkFrames);
      cursor = 0;
      ended = fill == 0;
      freshChunk = !ended;
    }
    return fill - cursor;
  }
  const float* frame() const noexcept { return chunk.data() + cursor * channels; }

  AudioSource* source;
  int channels;
  std::vector<float> chunk;
  std::int64_t fill = 0;
  std::int64_t cursor = 0;
  bool ended = false;
  bool freshChunk = false;  // a chunk was read that the caller has not yet looked at
};

// Everything the loop needs is allocated here, once; the loop itself allocates nothing.
template <typename Sample>
class BlockRenderer {
 public:
  BlockRenderer(PluginHost& host, AudioSource& input, AudioSource* sidechainInput,
                OutputFile& target, OutputFile* dry, const RenderPlan& renderPlan,
                ProgressMeter& meter)
      : plugin(host),
        source(&input),
        sidechain(sidechainInput),
        output(target),
        dryCopy(dry),
        plan(renderPlan),
        progress(meter),
        pluginInputs(host.inputCount()),
        pluginOutputs(host.outputCount()),
        outputChunk(static_cast<std::size_t>(chunkFrames) * plan.outputs.size()) {
    const auto blockFrames =
        static_cast<std::size_t>(*std::max_element(plan.blockSizes.begin(), plan.blockSizes.end()));
    inputBuffers.resize(static_cast<std::size_t>(pluginInputs) + 1);
    outputBuffers.resize(static_cast<std::size_t>(pluginOutputs) + 1);
    for (auto& buffer : inputBuffers) {
      buffer.assign(blockFrames, Sample(0));
    }
    for (auto& buffer : outputBuffers) {
      buffer.assign(blockFrames, Sample(0));
    }
    // The last buffer of each direction is the spare.
    inputPointers.assign(pointerSlots, inputBuffers.back().data());
    outputPointers.assign(pointerSlots, outputBuffers.back().data());
    for (int channel = 0; channel < pluginInputs; ++channel) {
      inputPointers[static_cast<std::size_t>(channel)] =
          inputBuffers[static_cast<std::size_t>(channel)].data();
    }
    for (int channel = 0; channel < pluginOutputs; ++channel) {
      outputPointers[static_cast<std::size_t>(channel)] =
          outputBuffers[static_cast<std::size_t>(channel)].data();
    }
    statistics.latency.atSetup = std::max(plugin.initialDelay(), 0);
    statistics.latency.frames = statistics.latency.atSetup;
    noticesAtSetup = plugin.ioChangeNotices();
  }

  RenderStatistics run() {
    while (true) {
      const std::int32_t frames = fillInputs(nextBlockSize());
      if (frames == 0) {
        break;
      }
      plugin.render(inputPointers.data(), outputPointers.data(), frames);
      ++renderCalls;
      checkCounts();
      rendered += frames;
      emitOutputs(firstFrameToWrite(frames), frames);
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

  // Frames the plug-in is fed in all: the source, the tail, and as much silence as its delay.
  std::int64_t framesToFeed() const noexcept {
    return statistics.inputFrames + plan.tailFrames +
           (plan.compensateLatency ? statistics.latency.frames : 0);
  }

  // Fills the plug-in's inputs with up to `frames` frames: the source, then the silence of the
  // tail and of the latency flush. Answers fewer only at the very end.
  std::int32_t fillInputs(std::int32_t frames) {
    std::int32_t filled = 0;
    while (filled < frames) {
      if (!source.ended) {
        const std::int64_t available = source.available();
        if (source.freshChunk) {
          source.freshChunk = false;
          noteChunkRead();
        }
        if (available > 0) {
          const auto count =
              static_cast<std::int32_t>(std::min<std::int64_t>(frames - filled, available));
          copyFileFrames(filled, count);
          source.cursor += count;
          filled += count;
          fed += count;
          continue;
        }
      }
      // Narrowed only once bounded on both sides: the count is the block's room at most.
      const std::int64_t owed = framesToFeed() - fed;
      if (owed <= 0) {
        break;
      }
      const auto silent = static_cast<std::int32_t>(std::min<std::int64_t>(frames - filled, owed));
      for (std::size_t input = 0; input < plan.inputs.size(); ++input) {
        if (plan.inputs[input].from == InputFeed::From::file) {
          std::fill_n(inputPointers[input] + filled, silent, Sample(0));
        }
      }
      filled += silent;
      fed += silent;
    }
    fillSidechainAndSilence(filled);
    return filled;
  }

  void noteChunkRead() {
    statistics.inputFrames += source.fill;
    statistics.inputPeak =
        std::max(statistics.inputPeak, peakOf(source.chunk.data(), source.fill * source.channels));
    if (dryCopy != nullptr) {
      dryCopy->write(source.chunk.data(), source.fill);
    }
  }

  void copyFileFrames(std::int32_t offset, std::int32_t count) noexcept {
    for (std::size_t input = 0; input < plan.inputs.size(); ++input) {
      if (plan.inputs[input].from == InputFeed::From::file) {
        copyChannel(source, plan.inputs[input].channel, inputPointers[input] + offset, count);
      }
    }
  }

  // Mono and stereo sources, the common ones, have their stride known to the compiler.
  static void copyChannel(const ChunkedSource& from, int channel, Sample* destination,
                          std::int32_t count) noexcept {
    const float* sample = from.frame() + channel;
    switch (from.channels) {
      case 1: copyStrided<1>(sample, destination, 1, count); break;
      case 2: copyStrided<2>(sample, destination, 2, count); break;
      default: copyStrided<0>(sample, destination, from.channels, count); break;
    }
  }

  template <std::ptrdiff_t Stride>
  static void copyStrided(const float* sample, Sample* destination, std::ptrdiff_t stride,
                          std::int32_t count) noexcept {
    const std::ptrdiff_t step = Stride > 0 ? Stride : stride;
    for (std::int32_t i = 0; i < count; ++i) {
      destination[i] = static_cast<Sample>(sample[i * step]);
    }
  }

  // The side-chain file runs along the same frames as the source, silent after its end.
  void fillSidechainAndSilence(std::int32_t frames) {
    std::int32_t filled = 0;
    while (sidechain.source != nullptr && filled < frames) {
      const std::int64_t available = sidechain.available();
      if (available == 0) {
        break;
      }
      const auto count =
          static_cast<std::int32_t>(std::min<std::int64_t>(frames - filled, available));
      for (std::size_t input = 0; input < plan.inputs.size(); ++input) {
        if (plan.inputs[input].from == InputFeed::From::sidechain) {
          copyChannel(sidechain, plan.inputs[input].channel, inputPointers[input] + filled, count);
        }
      }
      sidechain.cursor += count;
      filled += count;
    }
    for (std::size_t input = 0; input < plan.inputs.size(); ++input) {
      const InputFeed::From from = plan.inputs[input].from;
      if (from == InputFeed::From::silence) {
        std::fill_n(inputPointers[input], frames, Sample(0));
      } else if (from == InputFeed::From::sidechain && filled < frames) {
        std::fill_n(inputPointers[input] + filled, frames - filled, Sample(0));
      }
    }
  }

  void checkCounts() const {
    if (plugin.inputCount() != pluginInputs || plugin.outputCount() != pluginOutputs) {
      throw runtimeError(
          "plug-in " + plugin.path().string() + " changed from " + std::to_string(pluginInputs) +
          " inputs and " + std::to_string(pluginOutputs) + " outputs to " +
          std::to_string(plugin.inputCount()) + " and " + std::to_string(plugin.outputCount()) +
          " while rendering; the output file cannot follow");
    }
  }

  // The plug-in's delay is read again after every call until the first frame is written, since
  // plug-ins may settle it only once they process. Frames already dropped stay dropped.
  std::int32_t firstFrameToWrite(std::int32_t frames) {
    if (outputStarted) {
      return 0;
    }
    LatencyReport& latency = statistics.latency;
    const std::int32_t reported = std::max(plugin.initialDelay(), 0);
    if (reported != latency.frames) {
      latency.frames = reported;
      latency.renderCall = renderCalls;
      latency.withNotice = plugin.ioChangeNotices() > noticesAtSetup;
    }
    if (!plan.compensateLatency) {
      outputStarted = true;
      return 0;
    }
    const std::int64_t blockStart = rendered - frames;
    const std::int64_t start = std::max<std::int64_t>(latency.frames, blockStart);
    if (rendered <= start) {
      return frames;
    }
    outputStarted = true;
    latency.frames = static_cast<std::int32_t>(start);
    return static_cast<std::int32_t>(start - blockStart);
  }

  void emitOutputs(std::int32_t first, std::int32_t end) {
    const auto channels = static_cast<std::ptrdiff_t>(plan.outputs.size());
    std::int32_t position = first;
    while (position < end) {
      const auto count = static_cast<std::int32_t>(
          std::min<std::int64_t>(end - position, chunkFrames - outputFill));
      float* frame = outputChunk.data() + outputFill * channels;
      OutputMeasure measure;
      for (std::ptrdiff_t channel = 0; channel < channels; ++channel) {
        const Sample* sample = outputPointers[static_cast<std::size_t>(
                                   plan.outputs[static_cast<std::size_t>(channel)])] +
                               position;
        interleaveMeasured(sample, frame + channel, channels, count, measure);
      }
      statistics.nonFiniteSamples += measure.nonFinite;
      const float chunkPeak = measure.peak;
      statistics.outputPeak = std::max(statistics.outputPeak, chunkPeak);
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
  ChunkedSource source;
  ChunkedSource sidechain;
  OutputFile& output;
  OutputFile* dryCopy;
  const RenderPlan& plan;
  std::size_t blockCursor = 0;
  ProgressMeter& progress;
  int pluginInputs;
  int pluginOutputs;

  std::int64_t fed = 0;       // frames handed to the plug-in
  std::int64_t rendered = 0;  // frames the plug-in has rendered
  std::int64_t renderCalls = 0;
  std::int64_t noticesAtSetup = 0;
  bool outputStarted = false;

  std::vector<std::vector<Sample>> inputBuffers;
  std::vector<std::vector<Sample>> outputBuffers;
  std::vector<Sample*> inputPointers;
  std::vector<Sample*> outputPointers;

  std::vector<float> outputChunk;
  std::int64_t outputFill = 0;
  RenderStatistics statistics;
};

}  // namespace

RenderStatistics renderThroughPlugin(PluginHost& plugin, AudioSource& source,
                                     AudioSource* sidechain, OutputFile& output,
                                     OutputFile* dryCopy, const RenderPlan& plan,
                                     ProgressMeter& progress) {
  if (plan.precision == Precision::doubleFloat) {
    return BlockRenderer<double>(plugin, source, sidechain, output, dryCopy, plan, progress).run();
  }
  return BlockRenderer<float>(plugin, source, sidechain, output, dryCopy, plan, progress).run();
}

}  // namespace vexal
