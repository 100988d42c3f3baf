// Where the dry signal comes from: a sound file or the synthesised demo.
#pragma once

#include <cstdint>

namespace vexal {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual int channels() const noexcept = 0;
  virtual int sampleRate() const noexcept = 0;
  virtual std::int64_t totalFrames() const noexcept = 0;
  // Fills up to `frames` interleaved frames; answers how many, 0 at the end.
  virtual std::int64_t read(float* interleaved, std::int64_t frames) = 0;
};

}  // namespace vexal
