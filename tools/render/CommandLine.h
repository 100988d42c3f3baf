// What the user asked for on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexal {

enum class Precision { singleFloat, doubleFloat };
enum class SampleFormat { automatic, float32, pcm16, pcm24 };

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
  std::vector<std::string> parameterSettings;  // NAME=VALUE, in the order given
  bool info = false;
  bool json = false;
  std::string fileFormat;  // empty: from the output's extension
  SampleFormat sampleFormat = SampleFormat::automatic;
  bool quiet = false;
  bool force = false;
};

// Parses argv. Returns nothing when the run is already complete (--help, --version), after
// printing what was asked for; throws a usage error for a bad command line.
std::optional<RenderOptions> parseCommandLine(int argc, char** argv);

// ASCII lower case, for names the user may type in any case.
std::string lowerCase(std::string text);

}  // namespace vexal
