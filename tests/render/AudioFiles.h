// Test audio written and read with libsndfile, kept as interleaved floats.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexal::test {

struct Audio {
  int channels = 2;
  int sampleRate = 44100;
  std::vector<float> samples;  // interleaved

  std::int64_t frames() const noexcept {
    return static_cast<std::int64_t>(samples.size()) / channels;
  }
  float at(std::int64_t frame, int channel) const noexcept {
    return samples[static_cast<std::size_t>(frame * channels + channel)];
  }
};

// `sample(frame, channel)` gives each value.
Audio makeAudio(int channels, int sampleRate, std::int64_t frames,
                const std::function<float(std::int64_t, int)>& sample);

// A deterministic wideband signal within +-peak, so it never crosses a level above peak.
Audio quietNoise(int channels, int sampleRate, std::int64_t frames, float peak);

// Writes quietNoise straight to a file, chunk by chunk, without holding it in memory.
void writeQuietNoise(const std::string& path, int channels, int sampleRate, std::int64_t frames,
                     float peak, int format);

void writeAudio(const std::string& path, const Audio& audio,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT);
Audio readAudio(const std::string& path);

// A file's bytes as they stand, and a file made of given bytes (cut, patched or foreign files).
std::string bytesOf(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

}  // namespace vexal::test
