/*
 * Prints the plain-text summary of a finished render: the output paths, the frame count with its
 * duration, rate and channels, the render speed, the input and output peaks in dBFS, and the
 * latency when there is any.
 */
#include "RunSummary.h"

#include <cmath>
#include <cstdio>

namespace vexal {

namespace {

// Zero and negative peaks print "silent" and never reach log10; a peak of 0.1 prints "-20.0 dBFS".
std::string decibels(float peak) {
  if (peak <= 0.0f) {
    return "silent";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

}  // namespace

void printRunSummary(const RunDescription& run, const RenderStatistics& statistics,
                     std::ostream& out) {
  const double duration = static_cast<double>(statistics.outputFrames) / run.sampleRate;
  // For 88200 frames at 44100 Hz rendered in 0.5 s, duration is 2.000 s and speed is 4.0x. A
  // render time of zero reports 0.0x.
  const double speed = run.renderSeconds > 0.0 ? duration / run.renderSeconds : 0.0;
  char line[256];
  if (!run.dryPath.empty()) {
    out << "dry:       " << run.dryPath << '\n';
  }
  out << "processed: " << run.outputPath << '\n';
  std::snprintf(line, sizeof line,
                "frames:    %lld (%.3f s at %d Hz, %d channel%s)\n"
                "speed:     %.1fx real time (%.3f s)\n",
                static_cast<long long>(statistics.outputFrames), duration, run.sampleRate,
                run.outputChannels, run.outputChannels == 1 ? "" : "s", speed, run.renderSeconds);
  out << line << "peak in:   " << decibels(statistics.inputPeak) << "\npeak out:  "
      << decibels(statistics.outputPeak) << '\n';
  if (statistics.latencyFrames > 0) {
    out << "latency:   " << statistics.latencyFrames << " frames, compensated\n";
  }
}

}  // namespace vexal
