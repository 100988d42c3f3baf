// Streams a source through the plug-in block by block into the output, with memory that does not
// grow with the length of the input. Ctrl-C and termination requests are noted by a handler and
// acted on between blocks, so that the render stops cleanly and removes its unfinished output.
#pragma once

#include <cstdint>
#include <vector>

#include "CommandLine.h"

namespace vexal {

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void catchInterruptions();

class AudioSource;
class OutputFile;
class PluginHost;
class ProgressMeter;

struct RenderPlan {
  std::vector<std::int32_t> blockSizes;  // handed over in turn, repeating
  Precision precision = Precision::singleFloat;
  bool compensateLatency = true;  // drop the plug-in's delay and flush its end with silence
  std::int64_t tailFrames = 0;    // silence appended to the input
};

struct RenderStatistics {
  std::int64_t inputFrames = 0;  // read from the source
  std::int64_t outputFrames = 0;
  std::int64_t latencyFrames = 0;  // the plug-in's delay, as compensated (0 for raw output)
  float inputPeak = 0.0f;
  float outputPeak = 0.0f;
};

// The plug-in must be resumed. `dryCopy`, when given, receives the source as read. Throws on a
// write failure or an interruption (the caller's OutputFiles then remove their temporaries).
RenderStatistics renderThroughPlugin(PluginHost& plugin, AudioSource& source, OutputFile& output,
                                     OutputFile* dryCopy, RenderPlan plan, ProgressMeter& progress);

}  // namespace vexal
