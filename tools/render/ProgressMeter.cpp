/*
 * Draws a text progress bar on stderr: advance() counts frames and calls look() once every 16384
 * frames, and look() redraws only when 100 ms have passed since the last drawing.
 */
#include "ProgressMeter.h"

#include <algorithm>
#include <cstdio>

namespace vexal {

namespace {
constexpr std::int64_t framesBetweenClockReads = 16384;
constexpr auto redrawInterval = std::chrono::milliseconds(100);
constexpr int barWidth = 30;
}  // namespace

// The total is clamped to at least 1 so that the share computed in look() never divides by zero.
ProgressMeter::ProgressMeter(bool show, std::int64_t totalFrames, int sampleRate)
    : visible(show),
      total(std::max<std::int64_t>(totalFrames, 1)),
      rate(sampleRate),
      start(std::chrono::steady_clock::now()),
      lastDrawn(start) {}

void ProgressMeter::look() noexcept {
  nextLook = framesDone + framesBetweenClockReads;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn < redrawInterval) {
    return;
  }
  lastDrawn = now;
  const double share = std::min(1.0, static_cast<double>(framesDone) / static_cast<double>(total));
  const double seconds = std::chrono::duration<double>(now - start).count();
  // Speed is audio seconds per wall-clock second: 441000 frames at 44100 Hz in 2 s gives 5.0x.
  const double speed = seconds > 0.0 ? static_cast<double>(framesDone) / rate / seconds : 0.0;
  char bar[barWidth + 1];
  const int filled = static_cast<int>(share * barWidth);
  for (int cell = 0; cell < barWidth; ++cell) {
    bar[cell] = cell < filled ? '#' : '.';
  }
  bar[barWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%  %.1fx real time ", bar, static_cast<int>(share * 100.0),
               speed);
  std::fflush(stderr);
}

double ProgressMeter::finish() noexcept {
  if (visible) {
    // Overwrites the bar with 70 spaces, then returns the cursor to the start of the line.
    std::fprintf(stderr, "\r%*s\r", barWidth + 40, "");
    std::fflush(stderr);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vexal
