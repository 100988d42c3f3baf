/*
 * Builds, writes and reads test audio as interleaved floats through libsndfile, and copies raw
 * file bytes. makeAudio fills a buffer from a per-sample callback. quietNoise and writeQuietNoise
 * draw from the same fixed-seed generator in the same interleaved order, so for equal arguments
 * the buffer and the file start from identical samples. Writers open through openForWriting, which
 * throws on failure.
 */
#include "AudioFiles.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexal::test {

Audio makeAudio(int channels, int sampleRate, std::int64_t frames,
                const std::function<float(std::int64_t, int)>& sample) {
  Audio audio{channels, sampleRate, {}};
  // The buffer is sized once to frames × channels; the loops then call sample with channels
  // innermost, which is interleaved order.
  audio.samples.resize(static_cast<std::size_t>(frames * channels));
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      audio.samples[static_cast<std::size_t>(frame * channels + channel)] = sample(frame, channel);
    }
  }
  return audio;
}

namespace {

// A linear congruential generator, so the noise is the same on every machine.
class NoiseGenerator {
 public:
  explicit NoiseGenerator(float peakLevel) : peak(peakLevel) {}
  float next() noexcept {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed starting state gives every generator
    // the same sequence.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits (0 to 16777215) divided by 8388608 span 0 to just under 2. Subtracting 1
    // gives -1 up to 1 - 2^-23, so 0 maps to -peak and 8388608 maps to 0.
    return peak * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }

 private:
  float peak;
  std::uint32_t state = 12345;
};

SNDFILE* openForWriting(const std::string& path, int channels, int sampleRate, int format) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    // A null handle makes sf_strerror report the error from the failed open.
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  return file;
}

}  // namespace

Audio quietNoise(int channels, int sampleRate, std::int64_t frames, float peak) {
  NoiseGenerator noise(peak);
  return makeAudio(channels, sampleRate, frames, [&](std::int64_t, int) { return noise.next(); });
}

void writeQuietNoise(const std::string& path, int channels, int sampleRate, std::int64_t frames,
                     float peak, int format) {
  SNDFILE* file = openForWriting(path, channels, sampleRate, format);
  NoiseGenerator noise(peak);
  std::vector<float> chunk(static_cast<std::size_t>(4096 * channels));
  for (std::int64_t done = 0; done < frames;) {
    // The last chunk may be short: 10000 frames go out as 4096, 4096 and 1808. Only count ×
    // channels values are drawn, so the noise continues unbroken across chunks.
    const std::int64_t count = std::min<std::int64_t>(4096, frames - done);
    std::generate_n(chunk.begin(), count * channels, [&] { return noise.next(); });
    sf_writef_float(file, chunk.data(), count);
    done += count;
  }
  sf_close(file);
}

void writeAudio(const std::string& path, const Audio& audio, int format) {
  SNDFILE* file = openForWriting(path, audio.channels, audio.sampleRate, format);
  sf_writef_float(file, audio.samples.data(), audio.frames());
  sf_close(file);
}

Audio readAudio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  }
  // Read to the end: streams written without going back state no length.
  Audio audio{info.channels, info.samplerate, {}};
  std::vector<float> chunk(static_cast<std::size_t>(4096 * info.channels));
  for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), 4096)) > 0;) {
    // Only got frames are valid, so the final partial chunk contributes got × channels values
    // rather than the whole buffer.
    audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
  }
  sf_close(file);
  return audio;
}

std::string bytesOf(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before returning.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vexal::test
