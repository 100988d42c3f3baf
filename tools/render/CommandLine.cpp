/*
 * Builds the vexal-render command line with CLI11, binding each option either to a RenderOptions
 * field or to a string held aside, then parses argv. Help and version requests are printed here
 * and answered with no options, and any other CLI11 parse error becomes a usage error that points
 * at --help. After parsing, options that name a file, type or program are refused when given
 * empty. The held strings are then checked and converted: block sizes and output channels as
 * strict number lists, precision and sample format by exact name, and the tail as "auto" or
 * bounded seconds.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "NumberParsing.h"
#include "RenderError.h"

#ifndef VEXAL_VERSION
// When the build defines no VEXAL_VERSION, --version reports the version as "unknown".
#define VEXAL_VERSION "unknown"
#endif

namespace vexal {

namespace {

// Upper bound for --tail: 86400 seconds, one day.
constexpr double longestTailSeconds = 86400.0;

// A name from `choices`, matched exactly; otherwise a usage error listing them.
template <typename Value>
Value chosenName(const std::string& text, const std::string& option,
                 const std::vector<std::pair<std::string, Value>>& choices) {
  // Collects every choice name as the search passes it, so that a miss can list them all, e.g.
  // "float, double" for --precision.
  std::string names;
  for (const auto& [name, value] : choices) {
    // Matching is exact and case-sensitive, so "Float" is refused.
    if (name == text) {
      return value;
    }
    names += (names.empty() ? "" : ", ") + name;
  }
  // Reached only when no choice matched.
  throw usageError(option + ": '" + text + "' is not one of " + names);
}

// Options that name a file, a type or a program mean nothing when given empty.
void refuseEmpty(const CLI::App& app, const std::string& option, const std::string& value) {
  // The count tells an option given with an empty value apart from one not given at all, since an
  // unused option also leaves its string empty.
  if (app.count(option) > 0 && value.empty()) {
    // Dashed options are reported by their name as given; the positional argument is reported as
    // INPUT.
    throw usageError((option.starts_with("-") ? option : "INPUT") + ": empty value");
  }
}

}  // namespace

std::optional<RenderOptions> parseCommandLine(int argc, char** argv) {
  RenderOptions options;
  std::string blockSizes;
  std::string precision;
  // Starts at "0" so that a run without --tail parses to zero seconds.
  std::string tail = "0";
  std::string outputChannels;
  std::string sampleFormat;
  CLI::App app(
      "Renders an audio file through an effect plug-in. Without INPUT it synthesises a "
      "short demo phrase and writes it both dry and processed.",
      "vexal-render");
  app.set_version_flag("--version", "vexal-render " VEXAL_VERSION);
  app.get_formatter()->column_width(34);

  app.add_option("INPUT", options.input,
                 "Audio file to render (WAV, FLAC, AIFF, OGG ...), or - for standard input")
      ->option_text("FILE");
  app.add_option("-o,--output", options.output,
                 "Output file, or - for standard output (default: INPUT with -vexal before the "
                 "extension; for the demo vexal-demo.wav beside vexal-demo-dry.wav)")
      ->option_text("FILE");
  app.add_option("--plugin", options.plugin, "Effect plug-in to load (default: vexal.so)")
      ->option_text("PATH");
  // The whole pattern comes as one comma-separated argument, and parseNumberList splits it later.
  app.add_option("-b,--block-size", blockSizes,
                 "Frames per block (default 512), or a repeating pattern such as 1,64,4745")
      ->allow_extra_args(false)
      ->option_text("N[,N...]");
  app.add_option("--precision", precision, "Sample type the plug-in renders in")
      ->option_text("float|double");
  app.add_flag("--raw", options.keepLatency,
               "Keep the plug-in's initial delay instead of aligning the output with the input");
  app.add_option("--tail", tail,
                 "Seconds of silence appended to the input (up to 86400), or auto: the tail the "
                 "plug-in reports")
      ->option_text("SECONDS|auto");
  // Each --set takes exactly one NAME=VALUE, so an INPUT after it is not taken as another setting.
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
  app.add_option("--channels", outputChannels,
                 "Plug-in outputs to write, numbered from 1 (default: all)")
      ->allow_extra_args(false)
      ->option_text("N[,N...]");
  app.add_flag("--info", options.info,
               "Print the plug-in's identity, programs and parameters and exit");
  app.add_flag("--json", options.json, "Print --info, or the summary of a render, as JSON");
  app.add_option("--format", options.fileFormat,
                 "Output file type, e.g. wav, flac, aiff, ogg (default: from the extension)")
      ->option_text("TYPE");
  app.add_option("--sample-format", sampleFormat,
                 "Output samples: 32-bit float (default), 16- or 24-bit PCM")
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
  // Pairs each option's name, used for the count and the message, with the field that parsing
  // filled.
  const std::pair<const char*, const std::string*> namedValues[] = {
      {"INPUT", &options.input},           {"--output", &options.output},
      {"--plugin", &options.plugin},       {"--program", &options.program},
      {"--sidechain", &options.sidechain}, {"--format", &options.fileFormat}};
  for (const auto& [option, value] : namedValues) {
    refuseEmpty(app, option, *value);
  }
  if (app.count("--block-size") > 0) {
    // Drops the default 512 first, so "-b 1,64" gives {1, 64} and not {512, 1, 64}.
    options.blockSizes.clear();
    for (const std::int64_t size :
         parseNumberList(blockSizes, "--block-size", 1, largestBlockSize)) {
      options.blockSizes.push_back(static_cast<std::int32_t>(size));
    }
  }
  // Unlike block sizes, the channel list starts empty, so nothing needs clearing.
  if (app.count("--channels") > 0) {
    for (const std::int64_t channel :
         parseNumberList(outputChannels, "--channels", 1, largestChannelCount)) {
      options.outputChannels.push_back(static_cast<int>(channel));
    }
  }
  // Left alone when not given, so the single-float default stays.
  if (app.count("--precision") > 0) {
    options.precision = chosenName<Precision>(
        precision, "--precision",
        {{"float", Precision::singleFloat}, {"double", Precision::doubleFloat}});
  }
  if (app.count("--sample-format") > 0) {
    options.sampleFormat = chosenName<SampleFormat>(sampleFormat, "--sample-format",
                                                    {{"float", SampleFormat::float32},
                                                     {"16", SampleFormat::pcm16},
                                                     {"24", SampleFormat::pcm24}});
  }
  // "auto" sets the flag and zero seconds. Any other text must be plain decimal seconds from 0 to
  // 86400, e.g. "2.5"; forms such as "1e3" are refused.
  options.tailFromPlugin = tail == "auto";
  options.tailSeconds = options.tailFromPlugin
                            ? 0.0
                            : parseDecimal(tail, "--tail", "seconds", 0.0, longestTailSeconds);
  return options;
}

// Leaves every byte outside A to Z untouched, including non-ASCII bytes, so the result does not
// depend on the locale. For example, "Gain" becomes "gain".
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace vexal
