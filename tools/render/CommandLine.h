// What the user asked for on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OutputFormat.h"
#include "RenderLoop.h"

namespace vexal {

// The most inputs or outputs a plug-in may have for the tool to render it.
inline constexpr int largestChannelCount = 64;

// Largest block the tool hands over; the buffers are allocated once at the largest block asked.
inline constexpr std::int32_t largestBlockSize = 1 << 20;

struct RenderOptions {
  std::string input;  // empty: render the built-in demo
  std::string output;
  std::string plugin;                         // empty: find the plug-in installed with the tool
  std::vector<std::int32_t> blockSizes{512};  // repeated in turn
  Precision precision = Precision::singleFloat;
  bool keepLatency = false;
  double tailSeconds = 0.0;
  bool tailFromPlugin = false;                 // --tail auto
  std::vector<std::string> parameterSettings;  // NAME=VALUE, in the order given
  std::string program;                         // index or name; empty: the plug-in's own
  std::string sidechain;                       // file for the inputs beyond the input's channels
  std::vector<int> outputChannels;             // numbered from 1; empty: every output
  bool info = false;
  bool json = false;
  std::string fileFormat;  // empty: from the output's extension
  SampleFormat sampleFormat = SampleFormat::automatic;
  bool verbose = false;
  bool quiet = false;
  bool force = false;
};

// Parses argv. Returns nothing when the run is already complete (--help, --version), after
// printing what was asked for; throws a usage error for a bad command line.
std::optional<RenderOptions> parseCommandLine(int argc, char** argv);

// ASCII lower case, for names the user may type in any case.
std::string lowerCase(std::string text);

}  // namespace vexal
