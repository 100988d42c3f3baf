// The progress bar on stderr, drawn only when stderr is a terminal, at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace vexal {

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

}  // namespace vexal
