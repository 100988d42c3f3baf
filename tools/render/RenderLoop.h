// Streams a source through the plug-in block by block into the output, with memory that does not
// grow with the length of the input. Interruptions and crashes are handled in FatalSignals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal {

class AudioSource;
class OutputFile;
class PluginHost;
class ProgressMeter;

// The sample type the plug-in renders in: --precision.
enum class Precision { singleFloat, doubleFloat };

// What feeds one plug-in input.
struct InputFeed {
  enum class From { file, sidechain, silence };
  From from = From::silence;
  int channel = 0;  // of the file or the side-chain file, from 0
};

struct RenderPlan {
  std::vector<std::int32_t> blockSizes;  // handed over in turn, repeating
  Precision precision = Precision::singleFloat;
  bool compensateLatency = true;  // drop the plug-in's delay and flush its end with silence
  std::int64_t tailFrames = 0;    // silence appended to the input
  std::vector<InputFeed> inputs;  // one per plug-in input
  std::vector<int> outputs;       // the plug-in outputs written, from 0, in file order
};

// When the plug-in's delay, as compensated, became known.
struct LatencyReport {
  std::int32_t frames = 0;      // as compensated, or as reported last for raw output
  std::int32_t atSetup = 0;     // read once the plug-in resumed
  std::int64_t renderCall = 0;  // 0: known at setup; else the call after which it was read
  bool withNotice = false;      // the plug-in sent "I/O changed" before that
};

struct RenderStatistics {
  std::int64_t inputFrames = 0;  // read from the source
  std::int64_t outputFrames = 0;
  LatencyReport latency;
  float inputPeak = 0.0f;
  float outputPeak = 0.0f;
  std::int64_t nonFiniteSamples = 0;  // NaN or infinite samples the plug-in wrote
};

// The plug-in must be resumed. `sidechain`, when given, feeds the inputs the plan gives it,
// padded with silence. `dryCopy`, when given, receives the source as read. Throws on a read or
// write failure (the caller's OutputFiles then remove their temporaries) or a plug-in that changes
// its channel counts while rendering.
RenderStatistics renderThroughPlugin(PluginHost& plugin, AudioSource& source,
                                     AudioSource* sidechain, OutputFile& output,
                                     OutputFile* dryCopy, const RenderPlan& plan,
                                     ProgressMeter& progress);

}  // namespace vexal
