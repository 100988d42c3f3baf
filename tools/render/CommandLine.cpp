#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <string>

#include "RenderError.h"

#ifndef VEXAL_VERSION
#define VEXAL_VERSION "unknown"
#endif

namespace vexal {

std::optional<RenderOptions> parseCommandLine(int argc, char** argv) {
  RenderOptions options;
  CLI::App app(
      "Renders an audio file through an effect plug-in. Without INPUT it synthesises a "
      "short demo phrase and writes it both dry and processed.",
      "vexal-render");
  app.set_version_flag("--version", "vexal-render " VEXAL_VERSION);
  app.get_formatter()->column_width(34);

  app.add_option("INPUT", options.input, "Audio file to render (WAV, FLAC, AIFF, OGG ...)")
      ->option_text("FILE");
  app.add_option("-o,--output", options.output,
                 "Output file (default: INPUT with -vexal before the extension; for the demo "
                 "vexal-demo.wav beside vexal-demo-dry.wav)")
      ->option_text("FILE");
  app.add_option("--plugin", options.plugin, "Effect plug-in to load (default: vexal.so)")
      ->option_text("PATH");
  app.add_option("-b,--block-size", options.blockSizes,
                 "Frames per block (default 512), or a repeating pattern such as 1,64,4745")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::Range(1, largestBlockSize))
      ->option_text("N[,N...]");
  const std::map<std::string, Precision> precisions{{"float", Precision::singleFloat},
                                                    {"double", Precision::doubleFloat}};
  app.add_option("--precision", options.precision, "Sample type the plug-in renders in")
      ->transform(CLI::CheckedTransformer(precisions))
      ->option_text("float|double");
  app.add_flag("--raw", options.keepLatency,
               "Keep the plug-in's initial delay instead of aligning the output with the input");
  std::string tail = "0";
  app.add_option("--tail", tail,
                 "Seconds of silence appended to the input, or auto: the tail the plug-in reports")
      ->check(CLI::Range(0.0, 86400.0) | CLI::IsMember({"auto"}))
      ->option_text("SECONDS|auto");
  app.add_option("--set", options.parameterSettings,
                 "Set a parameter by title (any case) or index to a value from 0 to 1; repeatable")
      ->option_text("NAME=VALUE")
      ->allow_extra_args(false);
  app.add_option("--program", options.program,
                 "Select a program by index or name before the --set values apply")
      ->option_text("N|NAME");
  app.add_option("--sidechain", options.sidechain,
                 "Audio file for the plug-in's inputs beyond the input's channels (same rate)")
      ->option_text("FILE");
  app.add_option("--channels", options.outputChannels,
                 "Plug-in outputs to write, numbered from 1 (default: all)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::Range(1, largestChannelCount))
      ->option_text("N[,N...]");
  app.add_flag("--info", options.info,
               "Print the plug-in's identity, programs and parameters and exit");
  app.add_flag("--json", options.json, "Print --info, or the summary of a render, as JSON");
  app.add_option("--format", options.fileFormat,
                 "Output file type, e.g. wav, flac, aiff, ogg (default: from the extension)")
      ->option_text("TYPE");
  const std::map<std::string, SampleFormat> sampleFormats{
      {"float", SampleFormat::float32}, {"16", SampleFormat::pcm16}, {"24", SampleFormat::pcm24}};
  app.add_option("--sample-format", options.sampleFormat,
                 "Output samples: 32-bit float (default), 16- or 24-bit PCM")
      ->transform(CLI::CheckedTransformer(sampleFormats))
      ->option_text("float|16|24");
  app.add_flag("-v,--verbose", options.verbose,
               "Log every request the plug-in makes and the answer it gets, on stderr");
  app.add_flag("-q,--quiet", options.quiet, "Print nothing but errors");
  app.add_flag("-f,--force", options.force, "Overwrite an existing output file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return std::nullopt;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << '\n';
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    throw usageError(std::string(error.what()) + " (see --help)");
  }
  options.tailFromPlugin = tail == "auto";
  options.tailSeconds = options.tailFromPlugin ? 0.0 : std::stod(tail);
  return options;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace vexal
