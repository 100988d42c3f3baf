// The lines printed after a successful render.
#pragma once

#include <ostream>
#include <string>

#include "RenderLoop.h"

namespace vexal {

struct RunDescription {
  std::string outputPath;
  std::string dryPath;  // empty unless the demo wrote its dry phrase
  int sampleRate = 0;
  int outputChannels = 0;
  double renderSeconds = 0.0;
};

void printRunSummary(const RunDescription& run, const RenderStatistics& statistics,
                     std::ostream& out);

}  // namespace vexal
