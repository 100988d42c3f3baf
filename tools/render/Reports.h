// What the tool tells the user: the --info report on a plug-in, the progress bar while rendering,
// and the summary after a render.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "RenderLoop.h"

namespace vexal {

class PluginHost;

// The --info report: the plug-in's identity and its parameters, as text or as JSON.
// `programNames` are the plug-in's programs, read before any setting changed them.
void printPluginInfo(const PluginHost& plugin, const std::vector<std::string>& programNames,
                     std::ostream& out);
void printPluginInfoJson(const PluginHost& plugin, const std::vector<std::string>& programNames,
                         std::ostream& out);

// The progress bar on stderr, drawn only when stderr is a terminal, at most ten times a second.
class ProgressMeter {
 public:
  ProgressMeter(bool show, std::int64_t totalFrames, int sampleRate);

  void advance(std::int64_t frames) noexcept {
    framesDone += frames;
    if (visible && framesDone >= nextLook) {
      look();
    }
  }
  // Clears the bar; answers the seconds since construction.
  double finish() noexcept;

 private:
  void look() noexcept;

  bool visible;
  std::int64_t total;
  int rate;
  std::int64_t framesDone = 0;
  std::int64_t nextLook = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDrawn;
};

// The lines printed after a successful render.
struct RunDescription {
  const RenderPlan& plan;  // what fed each plug-in input, the outputs written, latency and tail
  std::string outputPath;
  std::string dryPath;  // empty unless the demo wrote its dry phrase
  int sampleRate = 0;
  int outputChannels = 0;
  double renderSeconds = 0.0;
  int pluginOutputs = 0;
  std::string sidechainPath;              // empty without --sidechain
  bool tailFromPlugin = false;            // --tail auto
  std::int64_t inputFramesPromised = -1;  // by the input's header; -1 when it states none
};

void printRunSummary(const RunDescription& run, const RenderStatistics& statistics,
                     std::ostream& out);
void printRunSummaryJson(const RunDescription& run, const RenderStatistics& statistics,
                         std::ostream& out);

}  // namespace vexal
