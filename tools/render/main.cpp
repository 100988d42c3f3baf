// vexal-render: renders an audio file, or the built-in demo, through an effect plug-in.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioSources.h"
#include "CommandLine.h"
#include "FatalSignals.h"
#include "OutputFile.h"
#include "OutputFormat.h"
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

std::string pluginName(const PluginHost& plugin) { return "plug-in " + plugin.path().string(); }

// The plug-in's channels once it has resumed: each input fed by a file channel, the side-chain
// file or silence, nothing routed without a word.
std::vector<InputFeed> planInputs(const PluginHost& plugin, int fileChannels,
                                  const SoundFileInput* sidechain) {
  if (plugin.isInstrument()) {
    throw runtimeError(pluginName(plugin) +
                       " is an instrument (instrument flag set or no audio inputs); vexal-render "
                       "renders effects only");
  }
  const int inputs = plugin.inputCount();
  const int outputs = plugin.outputCount();
  if (outputs <= 0) {
    throw runtimeError(pluginName(plugin) + " has no audio outputs");
  }
  if (inputs > largestChannelCount || outputs > largestChannelCount) {
    throw runtimeError(pluginName(plugin) + " has " + std::to_string(inputs) + " inputs and " +
                       std::to_string(outputs) + " outputs; vexal-render drives up to " +
                       std::to_string(largestChannelCount) + " of each");
  }
  if (fileChannels > inputs) {
    throw runtimeError("the input has " + std::to_string(fileChannels) + " channels; " +
                       pluginName(plugin) + " takes " + std::to_string(inputs));
  }
  std::vector<InputFeed> feeds(static_cast<std::size_t>(inputs));
  // A mono file feeds both inputs of a stereo effect, unless a side-chain file takes the second.
  const bool monoIntoStereo = fileChannels == 1 && inputs == 2 && sidechain == nullptr;
  for (int input = 0; input < inputs; ++input) {
    auto& feed = feeds[static_cast<std::size_t>(input)];
    if (input < fileChannels || monoIntoStereo) {
      feed = {InputFeed::From::file, std::min(input, fileChannels - 1)};
    }
  }
  if (sidechain != nullptr) {
    const int spare = inputs - fileChannels;
    if (sidechain->channels() > spare) {
      throw usageError("--sidechain: " + sidechain->path() + " has " +
                       std::to_string(sidechain->channels()) + " channels; " + pluginName(plugin) +
                       " has " + std::to_string(spare) + " inputs beyond the input's " +
                       std::to_string(fileChannels));
    }
    for (int channel = 0; channel < sidechain->channels(); ++channel) {
      feeds[static_cast<std::size_t>(fileChannels + channel)] = {InputFeed::From::sidechain,
                                                                 channel};
    }
  }
  return feeds;
}

std::vector<int> planOutputs(const PluginHost& plugin, const std::vector<int>& picked) {
  std::vector<int> outputs;
  if (picked.empty()) {
    for (int output = 0; output < plugin.outputCount(); ++output) {
      outputs.push_back(output);
    }
    return outputs;
  }
  for (const int number : picked) {
    if (number > plugin.outputCount()) {
      throw usageError("--channels: " + pluginName(plugin) + " has " +
                       std::to_string(plugin.outputCount()) + " outputs, no output " +
                       std::to_string(number));
    }
    outputs.push_back(number - 1);
  }
  return outputs;
}

int render(const RenderOptions& options) {
  const bool demo = options.input.empty();
  std::unique_ptr<AudioSource> source;
  int fallbackFormat = 0;
  std::string inputName = "the demo";
  if (options.input == "-" && options.output.empty() && !options.info) {
    throw usageError("INPUT -: name the output with -o (- for standard output)");
  }
  if (options.input == "-" && options.sidechain == "-") {
    throw usageError("--sidechain -: standard input already carries INPUT");
  }
  if (demo && !options.info && !options.output.empty() &&
      OutputFile::isStreamTarget(options.output)) {
    throw usageError("-o " + options.output +
                     ": the demo writes its processed and dry phrases as two files; name a file");
  }
  if (!demo) {
    auto file = std::make_unique<SoundFileInput>(options.input);
    fallbackFormat = file->majorFormat();
    inputName = file->name();
    source = std::move(file);
  } else if (!options.info) {
    source = std::make_unique<DemoPhrase>();
  }
  // The rate the plug-in is told from its creation on: the input's, or the demo's.
  const int rate = source != nullptr ? source->sampleRate() : DemoPhrase::rate;
  std::unique_ptr<SoundFileInput> sidechain;
  if (!options.sidechain.empty()) {
    sidechain = std::make_unique<SoundFileInput>(options.sidechain);
    if (sidechain->sampleRate() != rate) {
      throw runtimeError("--sidechain: " + options.sidechain + " runs at " +
                         std::to_string(sidechain->sampleRate()) + " Hz, the input at " +
                         std::to_string(rate) + " Hz");
    }
  }
  const std::int32_t largestBlock =
      *std::max_element(options.blockSizes.begin(), options.blockSizes.end());

  const std::filesystem::path pluginPath =
      options.plugin.empty() ? locateDefaultPlugin() : std::filesystem::path(options.plugin);
  auto host = std::make_unique<PluginHost>(
      pluginPath, HostSetting{static_cast<float>(rate), largestBlock, options.verbose});
  PluginHost& plugin = *host;
  const std::vector<std::string> programs = plugin.programNames();
  selectProgram(plugin, options.program, programs);
  applyParameterSettings(plugin, options.parameterSettings);
  if (options.info) {
    if (options.json) {
      printPluginInfoJson(plugin, programs, std::cout);
    } else {
      printPluginInfo(plugin, programs, std::cout);
    }
    return 0;
  }
  if (plugin.isInstrument()) {
    planInputs(plugin, source->channels(), sidechain.get());  // refuses with the reason
  }
  if (options.precision == Precision::doubleFloat && !plugin.rendersDouble()) {
    throw usageError("--precision double: plug-in " + pluginPath.string() +
                     " renders single precision only");
  }
  const std::int64_t tailFrames =
      options.tailFromPlugin ? plugin.tailFrames() : std::llround(options.tailSeconds * rate);

  plugin.resume();
  // Counts and delay are read only now: plug-ins may settle them when they resume.
  RenderPlan plan{options.blockSizes,
                  options.precision,
                  !options.keepLatency,
                  tailFrames,
                  planInputs(plugin, source->channels(), sidechain.get()),
                  planOutputs(plugin, options.outputChannels)};
  const auto outputChannels = static_cast<int>(plan.outputs.size());

  const std::string outputPath = !options.output.empty() ? options.output
                                 : demo                  ? std::string(demoOutputName)
                                                         : withSuffix(options.input, "-vexal");
  // The output's length is known before rendering when the input states its own.
  const std::int64_t promised = source->promisedFrames();
  const std::int64_t outputFrames = promised >= 0 ? promised + tailFrames : -1;
  const OutputFormatRequest formatRequest{.outputPath = outputPath,
                                          .fileFormat = options.fileFormat,
                                          .sampleFormat = options.sampleFormat,
                                          .fallbackMajor = fallbackFormat,
                                          .channels = outputChannels,
                                          .sampleRate = rate,
                                          .frames = outputFrames,
                                          .stream = OutputFile::isStreamTarget(outputPath)};
  OutputFile output(outputPath, chooseOutputFormat(formatRequest), outputChannels, rate,
                    options.force);
  std::optional<OutputFile> dryCopy;
  if (demo) {
    OutputFormatRequest dryRequest = formatRequest;
    dryRequest.outputPath = withSuffix(outputPath, "-dry");
    dryRequest.channels = source->channels();
    dryRequest.frames = promised;
    dryRequest.stream = OutputFile::isStreamTarget(dryRequest.outputPath);
    dryCopy.emplace(dryRequest.outputPath, chooseOutputFormat(dryRequest), source->channels(), rate,
                    options.force);
  }
  describeOutputForInterruption(output.isStream()
                                    ? "the stream to " + output.target() + " ends incomplete"
                                    : "nothing written to " + output.target());
  // With audio on standard output, everything the tool says goes to standard error.
  std::ostream& report = output.toStandardOutput() ? std::cerr : std::cout;

  RunDescription run{output.target(),
                     dryCopy ? dryCopy->target() : std::string(),
                     rate,
                     outputChannels,
                     0.0,
                     plan.inputs,
                     plan.outputs,
                     plugin.outputCount(),
                     options.sidechain,
                     !options.keepLatency,
                     tailFrames,
                     options.tailFromPlugin};
  const std::int64_t expectedFrames = std::max<std::int64_t>(promised, 0) + tailFrames +
                                      (options.keepLatency ? 0 : plugin.initialDelay());
  ProgressMeter progress(
      !options.quiet && isatty(STDERR_FILENO) == 1 && !output.toStandardOutput() && promised >= 0,
      expectedFrames, rate);
  const RenderStatistics statistics =
      renderThroughPlugin(plugin, *source, sidechain.get(), output, dryCopy ? &*dryCopy : nullptr,
                          std::move(plan), progress);
  run.renderSeconds = progress.finish();
  plugin.suspend();
  if (options.verbose) {
    plugin.printRequestTotals();
  }
  // Closed and unloaded before any output takes its name: a plug-in that crashes on the way out
  // fails the run without leaving a file.
  host.reset();

  // From here the run completes: an interruption waits until the outputs have their names.
  holdInterruptions();
  if (dryCopy) {
    dryCopy->commit();
  }
  output.commit();
  run.inputFramesPromised = promised;
  if (promised >= 0 && statistics.inputFrames < promised && !options.quiet) {
    // As sox does for a premature end: the output holds what was read, and the run succeeds.
    std::cerr << "vexal-render: warning: " << inputName
              << " ended early: " << statistics.inputFrames << " of the " << promised
              << " frames its header promises were read; the output holds those\n";
  }
  if (!options.quiet) {
    if (options.json) {
      printRunSummaryJson(run, statistics, report);
    } else {
      printRunSummary(run, statistics, report);
    }
  }
  return 0;
}

}  // namespace

}  // namespace vexal

// Output that could not be written is a failure like any other, e.g. --info into a full disk.
int checkedStandardOutput(int status) {
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) {
    std::cerr << "vexal-render: cannot write standard output: " << std::strerror(errno) << '\n';
    return status != 0 ? status : vexal::runtimeExitCode;
  }
  return status;
}

int main(int argc, char** argv) {
  vexal::installFatalSignalHandlers();
  try {
    const auto options = vexal::parseCommandLine(argc, argv);
    return checkedStandardOutput(options ? vexal::render(*options) : 0);
  } catch (const vexal::RenderError& error) {
    std::cerr << "vexal-render: " << error.what() << '\n';
    return error.exitCode();
  } catch (const std::exception& error) {
    std::cerr << "vexal-render: " << error.what() << '\n';
    return vexal::runtimeExitCode;
  }
}
