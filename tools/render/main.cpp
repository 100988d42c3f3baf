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

void refuseInstrument(const PluginHost& plugin) {
  if (plugin.isInstrument()) {
    throw runtimeError(pluginName(plugin) +
                       " is an instrument (instrument flag set or no audio inputs); vexal-render "
                       "renders effects only");
  }
}

// The plug-in's channels once it has resumed: each input fed by a file channel, the side-chain
// file or silence, nothing routed without a word.
std::vector<InputFeed> planInputs(const PluginHost& plugin, int fileChannels,
                                  const SoundFileInput* sidechain) {
  // Resuming may have settled the counts that make a plug-in an instrument.
  refuseInstrument(plugin);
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

// Combinations refused before anything is opened.
void refuseContradictions(const RenderOptions& options) {
  if (options.input == "-" && options.output.empty() && !options.info) {
    throw usageError("INPUT -: name the output with -o (- for standard output)");
  }
  if (options.input == "-" && options.sidechain == "-") {
    throw usageError("--sidechain -: standard input already carries INPUT");
  }
  if (options.input.empty() && !options.info && !options.output.empty() &&
      OutputFile::isStreamTarget(options.output)) {
    throw usageError("-o " + options.output +
                     ": the demo writes its processed and dry phrases as two files; name a file");
  }
}

// What the plug-in is fed: the input file or the demo (nothing for --info without an input), and
// the side-chain file.
struct OpenedSource {
  std::unique_ptr<AudioSource> audio;
  std::unique_ptr<SoundFileInput> sidechain;
  bool demo = false;
  std::string name = "the demo";
  int fallbackFormat = 0;       // the input's container, for an output named without extension
  int rate = DemoPhrase::rate;  // the rate the plug-in is told from its creation on
};

OpenedSource openSource(const RenderOptions& options) {
  OpenedSource source;
  source.demo = options.input.empty();
  if (!source.demo) {
    auto file = std::make_unique<SoundFileInput>(options.input);
    source.fallbackFormat = file->majorFormat();
    source.name = file->name();
    source.rate = file->sampleRate();
    source.audio = std::move(file);
  } else if (!options.info) {
    source.audio = std::make_unique<DemoPhrase>();
  }
  if (!options.sidechain.empty()) {
    source.sidechain = std::make_unique<SoundFileInput>(options.sidechain);
    if (source.sidechain->sampleRate() != source.rate) {
      throw runtimeError("--sidechain: " + options.sidechain + " runs at " +
                         std::to_string(source.sidechain->sampleRate()) + " Hz, the input at " +
                         std::to_string(source.rate) + " Hz");
    }
  }
  return source;
}

struct LoadedPlugin {
  std::unique_ptr<PluginHost> host;
  std::vector<std::string> programNames;  // as the plug-in had them before any setting
};

// The plug-in, told the run's rate and largest block, with the program and values asked for.
LoadedPlugin loadPlugin(const RenderOptions& options, int rate) {
  const std::filesystem::path path =
      options.plugin.empty() ? locateDefaultPlugin() : std::filesystem::path(options.plugin);
  const std::int32_t largestBlock =
      *std::max_element(options.blockSizes.begin(), options.blockSizes.end());
  auto host = std::make_unique<PluginHost>(
      path, HostSetting{static_cast<float>(rate), largestBlock, options.verbose});
  std::vector<std::string> programNames = host->programNames();
  selectProgram(*host, options.program, programNames);
  applyParameterSettings(*host, options.parameterSettings);
  return {.host = std::move(host), .programNames = std::move(programNames)};
}

int printInfo(const LoadedPlugin& loaded, const RenderOptions& options) {
  if (options.json) {
    printPluginInfoJson(*loaded.host, loaded.programNames, std::cout);
  } else {
    printPluginInfo(*loaded.host, loaded.programNames, std::cout);
  }
  return 0;
}

// Refusals that need the plug-in but not yet the counts it settles when it resumes.
void checkPlugin(const PluginHost& plugin, const RenderOptions& options) {
  refuseInstrument(plugin);
  if (options.precision == Precision::doubleFloat && !plugin.rendersDouble()) {
    throw usageError("--precision double: " + pluginName(plugin) +
                     " renders single precision only");
  }
}

// Read before the plug-in resumes, as hosts do.
std::int64_t tailFramesOf(const PluginHost& plugin, const RenderOptions& options, int rate) {
  return options.tailFromPlugin ? plugin.tailFrames() : std::llround(options.tailSeconds * rate);
}

// Counts and delay are read only once the plug-in has resumed: plug-ins may settle them then.
RenderPlan planRender(const PluginHost& plugin, const RenderOptions& options,
                      const OpenedSource& source, std::int64_t tailFrames) {
  return {.blockSizes = options.blockSizes,
          .precision = options.precision,
          .compensateLatency = !options.keepLatency,
          .tailFrames = tailFrames,
          .inputs = planInputs(plugin, source.audio->channels(), source.sidechain.get()),
          .outputs = planOutputs(plugin, options.outputChannels)};
}

OutputFormatRequest outputRequest(const RenderOptions& options, const OpenedSource& source,
                                  const RenderPlan& plan) {
  const std::string path = !options.output.empty() ? options.output
                           : source.demo           ? std::string(demoOutputName)
                                                   : withSuffix(options.input, "-vexal");
  // The output's length is known before rendering when the input states its own.
  const std::int64_t promised = source.audio->promisedFrames();
  return {.outputPath = path,
          .fileFormat = options.fileFormat,
          .sampleFormat = options.sampleFormat,
          .fallbackMajor = source.fallbackFormat,
          .channels = static_cast<int>(plan.outputs.size()),
          .sampleRate = source.rate,
          .frames = promised >= 0 ? promised + plan.tailFrames : -1,
          .stream = OutputFile::isStreamTarget(path)};
}

// The demo's dry phrase, beside the output and in its format.
std::unique_ptr<OutputFile> openDryCopy(const OutputFormatRequest& output,
                                        const OpenedSource& source, bool force) {
  OutputFormatRequest request = output;
  request.outputPath = withSuffix(output.outputPath, "-dry");
  request.channels = source.audio->channels();
  request.frames = source.audio->promisedFrames();
  request.stream = OutputFile::isStreamTarget(request.outputPath);
  return std::make_unique<OutputFile>(request.outputPath, chooseOutputFormat(request),
                                      request.channels, request.sampleRate, force);
}

// Suspended, closed and unloaded before any output takes its name: a plug-in that crashes on the
// way out fails the run without leaving a file.
void unloadPlugin(LoadedPlugin& loaded, bool verbose) {
  loaded.host->suspend();
  if (verbose) {
    loaded.host->printRequestTotals();
  }
  loaded.host.reset();
}

// As sox does for a premature end: the output holds what was read, the run succeeds, and the
// user is told.
void warnOfEarlyEnd(const std::string& inputName, std::int64_t promised, std::int64_t read) {
  if (promised > read) {
    std::cerr << "vexal-render: warning: " << inputName << " ended early: " << read << " of the "
              << promised << " frames its header promises were read; the output holds those\n";
  }
}

int render(const RenderOptions& options) {
  refuseContradictions(options);
  const OpenedSource source = openSource(options);
  LoadedPlugin loaded = loadPlugin(options, source.rate);
  if (options.info) {
    return printInfo(loaded, options);
  }
  PluginHost& plugin = *loaded.host;
  checkPlugin(plugin, options);
  const std::int64_t tailFrames = tailFramesOf(plugin, options, source.rate);
  plugin.resume();
  const RenderPlan plan = planRender(plugin, options, source, tailFrames);

  const OutputFormatRequest request = outputRequest(options, source, plan);
  OutputFile output(request.outputPath, chooseOutputFormat(request), request.channels,
                    request.sampleRate, options.force);
  const std::unique_ptr<OutputFile> dryCopy =
      source.demo ? openDryCopy(request, source, options.force) : nullptr;
  describeOutputForInterruption(output.isStream()
                                    ? "the stream to " + output.target() + " ends incomplete"
                                    : "nothing written to " + output.target());

  const std::int64_t promised = source.audio->promisedFrames();
  const std::int64_t expectedFrames = std::max<std::int64_t>(promised, 0) + tailFrames +
                                      (options.keepLatency ? 0 : plugin.initialDelay());
  ProgressMeter progress(
      !options.quiet && isatty(STDERR_FILENO) == 1 && !output.toStandardOutput() && promised >= 0,
      expectedFrames, source.rate);
  const RenderStatistics statistics = renderThroughPlugin(
      plugin, *source.audio, source.sidechain.get(), output, dryCopy.get(), plan, progress);
  const double renderSeconds = progress.finish();
  const int pluginOutputs = plugin.outputCount();
  unloadPlugin(loaded, options.verbose);

  // A stream has no name to give: its last bytes may wait on a reader that has stopped reading,
  // so an interruption must still end the run there.
  if (output.isStream()) {
    output.commit();
  }
  // From here the run completes: an interruption waits until the outputs have their names.
  holdInterruptions();
  if (dryCopy) {
    dryCopy->commit();
  }
  if (!output.isStream()) {
    output.commit();
  }

  const RunDescription run{.plan = plan,
                           .outputPath = output.target(),
                           .dryPath = dryCopy ? dryCopy->target() : std::string(),
                           .sampleRate = source.rate,
                           .outputChannels = request.channels,
                           .renderSeconds = renderSeconds,
                           .pluginOutputs = pluginOutputs,
                           .sidechainPath = options.sidechain,
                           .tailFromPlugin = options.tailFromPlugin,
                           .inputFramesPromised = promised};
  // Even with -q: a shorter output than the input claims is not something to pass over silently.
  warnOfEarlyEnd(source.name, promised, statistics.inputFrames);
  if (!options.quiet) {
    // With audio on standard output, everything the tool says goes to standard error.
    std::ostream& report = output.toStandardOutput() ? std::cerr : std::cout;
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
