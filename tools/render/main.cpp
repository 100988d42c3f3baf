// vexal-render: renders an audio file, or the built-in demo, through an effect plug-in.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "AudioSources.h"
#include "CommandLine.h"
#include "OutputFile.h"
#include "PluginHost.h"
#include "PluginSettings.h"
#include "RenderError.h"
#include "RenderLoop.h"
#include "Reports.h"

namespace vexal {

namespace {

constexpr const char* demoOutputName = "vexal-demo.wav";

// "song.flac" becomes "song-vexal.flac"; the demo's dry file is the output's name with "-dry".
std::string withSuffix(const std::string& path, const std::string& suffix) {
  const std::filesystem::path file(path);
  return (file.parent_path() / (file.stem().string() + suffix + file.extension().string()))
      .string();
}

void checkChannelCounts(const PluginHost& plugin, int sourceChannels) {
  const auto fits = [](std::int32_t count) { return count == 1 || count == 2; };
  if (!fits(plugin.inputCount()) || !fits(plugin.outputCount())) {
    throw runtimeError("plug-in " + plugin.path().string() + " has " +
                       std::to_string(plugin.inputCount()) + " inputs and " +
                       std::to_string(plugin.outputCount()) +
                       " outputs; vexal-render drives mono and stereo effects only");
  }
  if (sourceChannels > plugin.inputCount()) {
    throw runtimeError("plug-in " + plugin.path().string() +
                       " takes mono input; the input is stereo");
  }
}

int render(const RenderOptions& options) {
  RenderPlan plan{options.blockSizes, options.precision, !options.keepLatency, 0};
  const std::filesystem::path pluginPath =
      options.plugin.empty() ? locateDefaultPlugin() : std::filesystem::path(options.plugin);
  PluginHost plugin(pluginPath);
  applyParameterSettings(plugin, options.parameterSettings);
  if (options.info) {
    if (options.json) {
      printPluginInfoJson(plugin, std::cout);
    } else {
      printPluginInfo(plugin, std::cout);
    }
    return 0;
  }
  if (options.precision == Precision::doubleFloat && !plugin.rendersDouble()) {
    throw usageError("--precision double: plug-in " + pluginPath.string() +
                     " renders single precision only");
  }

  const bool demo = options.input.empty();
  std::unique_ptr<AudioSource> source;
  int fallbackFormat = 0;
  if (demo) {
    source = std::make_unique<DemoPhrase>();
  } else {
    auto file = std::make_unique<SoundFileInput>(options.input);
    fallbackFormat = file->majorFormat();
    source = std::move(file);
  }
  checkChannelCounts(plugin, source->channels());
  const int rate = source->sampleRate();
  plan.tailFrames = std::llround(options.tailSeconds * rate);

  const std::string outputPath = !options.output.empty() ? options.output
                                 : demo                  ? std::string(demoOutputName)
                                                         : withSuffix(options.input, "-vexal");
  const int outputChannels = plugin.outputCount();
  OutputFile output(outputPath,
                    chooseOutputFormat(outputPath, options.fileFormat, options.sampleFormat,
                                       fallbackFormat, outputChannels, rate),
                    outputChannels, rate, options.force);
  std::optional<OutputFile> dryCopy;
  if (demo) {
    const std::string dryPath = withSuffix(outputPath, "-dry");
    dryCopy.emplace(dryPath,
                    chooseOutputFormat(dryPath, options.fileFormat, options.sampleFormat,
                                       fallbackFormat, source->channels(), rate),
                    source->channels(), rate, options.force);
  }

  catchInterruptions();
  plugin.resume(static_cast<float>(rate),
                *std::max_element(plan.blockSizes.begin(), plan.blockSizes.end()));
  const std::int64_t expectedFrames =
      source->totalFrames() + plan.tailFrames + (options.keepLatency ? 0 : plugin.initialDelay());
  ProgressMeter progress(!options.quiet && isatty(STDERR_FILENO) == 1, expectedFrames, rate);
  const RenderStatistics statistics = renderThroughPlugin(
      plugin, *source, output, dryCopy ? &*dryCopy : nullptr, std::move(plan), progress);
  const double seconds = progress.finish();
  plugin.suspend();

  if (dryCopy) {
    dryCopy->commit();
  }
  output.commit();
  if (!options.quiet) {
    printRunSummary(
        {outputPath, dryCopy ? dryCopy->target() : std::string(), rate, outputChannels, seconds},
        statistics, std::cout);
  }
  return 0;
}

}  // namespace

}  // namespace vexal

int main(int argc, char** argv) {
  try {
    const auto options = vexal::parseCommandLine(argc, argv);
    return options ? vexal::render(*options) : 0;
  } catch (const vexal::RenderError& error) {
    std::cerr << "vexal-render: " << error.what() << '\n';
    return error.exitCode();
  } catch (const std::exception& error) {
    std::cerr << "vexal-render: " << error.what() << '\n';
    return vexal::runtimeExitCode;
  }
}
