#include "AudioSources.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "RenderError.h"

namespace vexal {

SoundFileInput::SoundFileInput(const std::string& inputPath) : filePath(inputPath) {
  file = sf_open(filePath.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw runtimeError("cannot read " + filePath + ": " + sf_strerror(nullptr));
  }
  if (info.samplerate <= 0) {
    sf_close(file);
    throw runtimeError(filePath + " declares no sample rate");
  }
}

SoundFileInput::~SoundFileInput() { sf_close(file); }

std::int64_t SoundFileInput::read(float* interleaved, std::int64_t frames) {
  const sf_count_t got = sf_readf_float(file, interleaved, frames);
  if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) {
    throw runtimeError("cannot read " + filePath + ": " + sf_strerror(file));
  }
  return got;
}

namespace {
constexpr double phraseSeconds = 10.0;
constexpr double attackSeconds = 0.005;
constexpr double decaySeconds = 0.25;
constexpr double releaseSeconds = 0.06;
constexpr double sustainShare = 1.0 / 3.0;
}  // namespace

DemoPhrase::DemoPhrase() : lengthFrames(static_cast<std::int64_t>(phraseSeconds * rate)) {
  // Scale the waveform so that its peak is exactly 1: the attack then reaches its stated level.
  double peak = 0.0;
  constexpr int steps = 1 << 14;
  for (int step = 0; step < steps; ++step) {
    peak = std::max(peak, std::abs(tone(static_cast<double>(step) / steps)));
  }
  toneNormaliser = 1.0 / peak;
}

// A bright, string-like waveform; phase in cycles.
double DemoPhrase::tone(double phase) const noexcept {
  double sum = 0.0;
  for (int harmonic = 1; harmonic <= harmonics; ++harmonic) {
    sum += std::sin(2.0 * std::numbers::pi * harmonic * phase) / harmonic;
  }
  return sum * toneNormaliser;
}

double DemoPhrase::envelope(const Note& note, double t) noexcept {
  if (t < 0.0 || t >= note.lengthSeconds) {
    return 0.0;
  }
  double level = 0.0;
  if (t < attackSeconds) {
    level = t / attackSeconds;
  } else {
    const double decay = std::exp(-(t - attackSeconds) / (decaySeconds / 4.0));
    level = sustainShare + (1.0 - sustainShare) * decay;
  }
  const double untilEnd = note.lengthSeconds - t;
  if (untilEnd < releaseSeconds) {
    level *= untilEnd / releaseSeconds;
  }
  return level * note.attackPeak;
}

std::int64_t DemoPhrase::read(float* interleaved, std::int64_t frames) {
  const std::int64_t count = std::min(frames, lengthFrames - position);
  for (std::int64_t frame = 0; frame < count; ++frame) {
    const double seconds = static_cast<double>(position + frame) / rate;
    double left = 0.0;
    double right = 0.0;
    for (const Note& note : notes) {
      const double t = seconds - note.startSeconds;
      const double level = envelope(note, t);
      if (level != 0.0) {
        const double sample = level * tone(std::fmod(t * note.frequency, 1.0));
        left += sample * note.leftGain;
        right += sample * note.rightGain;
      }
    }
    interleaved[2 * frame] = static_cast<float>(left);
    interleaved[2 * frame + 1] = static_cast<float>(right);
  }
  position += count;
  return count;
}

}  // namespace vexal
