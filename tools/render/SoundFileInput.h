// An input file read through libsndfile, chunk by chunk.
#pragma once

#include <sndfile.h>

#include <string>

#include "AudioSource.h"

namespace vexal {

class SoundFileInput final : public AudioSource {
 public:
  // Throws a runtime error naming the file when it cannot be read or has more than two channels.
  explicit SoundFileInput(const std::string& path);
  ~SoundFileInput() override;
  SoundFileInput(const SoundFileInput&) = delete;
  SoundFileInput& operator=(const SoundFileInput&) = delete;

  int channels() const noexcept override { return info.channels; }
  int sampleRate() const noexcept override { return info.samplerate; }
  std::int64_t totalFrames() const noexcept override { return info.frames; }
  std::int64_t read(float* interleaved, std::int64_t frames) override;

  // The container type (SF_FORMAT_WAV, ...), the fallback for outputs named without extension.
  int majorFormat() const noexcept { return info.format & SF_FORMAT_TYPEMASK; }

 private:
  std::string path;
  SF_INFO info{};
  SNDFILE* file = nullptr;
};

}  // namespace vexal
