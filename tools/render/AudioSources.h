// Where the dry signal comes from: a sound file or the synthesised demo.
#pragma once

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <string>

namespace vexal {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual int channels() const noexcept = 0;
  virtual int sampleRate() const noexcept = 0;
  // The frames the source promises (a file's header), or -1 when it does not say (a stream).
  virtual std::int64_t promisedFrames() const noexcept = 0;
  // Fills up to `frames` interleaved frames; answers how many, 0 at the end.
  virtual std::int64_t read(float* interleaved, std::int64_t frames) = 0;
};

// An input file read through libsndfile, chunk by chunk; "-" is standard input. Pipes and FIFOs
// are read as streams.
class SoundFileInput final : public AudioSource {
 public:
  // Throws a runtime error naming the file when it cannot be read or declares no rate.
  explicit SoundFileInput(const std::string& path);
  ~SoundFileInput() override;
  SoundFileInput(const SoundFileInput&) = delete;
  SoundFileInput& operator=(const SoundFileInput&) = delete;

  const std::string& path() const noexcept { return filePath; }
  // The path, or "standard input".
  const std::string& name() const noexcept { return displayName; }
  int channels() const noexcept override { return info.channels; }
  int sampleRate() const noexcept override { return info.samplerate; }
  std::int64_t promisedFrames() const noexcept override { return promise; }
  // A FLAC file cut short ends where its last whole frame ends, as a WAV file cut short does;
  // any other read error, damage inside a FLAC file included, throws.
  std::int64_t read(float* interleaved, std::int64_t frames) override;

  // The container type (SF_FORMAT_WAV, ...), the fallback for outputs named without extension.
  int majorFormat() const noexcept { return info.format & SF_FORMAT_TYPEMASK; }

 private:
  std::int64_t framesInHeader() const;
  bool flacDecoderMetTheCut(std::int64_t framesNow) const;

  std::string filePath;
  std::string displayName;
  std::int64_t promise = -1;
  bool storedAsHostFloat = false;  // read as raw bytes: they are the samples
  std::int64_t framesRead = 0;
  bool cutMet = false;  // a FLAC file cut short: nothing more to read
  SF_INFO info{};
  SNDFILE* file = nullptr;
};

// The built-in demo: about ten seconds of stereo notes whose loud attacks set off the vibrato,
// whose sustain lets it run and whose silent gaps release it, ending on a soft note that stays
// below the onset level and so keeps its plain pitch.
class DemoPhrase final : public AudioSource {
 public:
  static constexpr int rate = 44100;

  DemoPhrase();
  int channels() const noexcept override { return 2; }
  int sampleRate() const noexcept override { return rate; }
  std::int64_t promisedFrames() const noexcept override { return lengthFrames; }
  std::int64_t read(float* interleaved, std::int64_t frames) override;

 private:
  struct Note {
    double startSeconds;
    double lengthSeconds;
    double frequency;
    double attackPeak;  // amplitude at the end of the attack; sustain is a third of it
    double leftGain;
    double rightGain;
  };
  static constexpr int harmonics = 6;
  static constexpr std::array<Note, 4> notes{{
      {0.25, 2.0, 220.00, 0.95, 1.0, 0.8},
      {2.75, 2.0, 293.66, 0.95, 0.8, 1.0},
      {5.25, 2.0, 246.94, 0.95, 1.0, 1.0},
      {7.75, 1.75, 220.00, 0.45, 1.0, 1.0},
  }};

  double tone(double phase) const noexcept;
  static double envelope(const Note& note, double secondsIntoNote) noexcept;

  double toneNormaliser = 1.0;
  std::int64_t lengthFrames;
  std::int64_t position = 0;
};

}  // namespace vexal
