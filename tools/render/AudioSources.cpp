#include "AudioSources.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "OutputFormat.h"
#include "RenderError.h"

namespace vexal {

SoundFileInput::SoundFileInput(const std::string& inputPath)
    : filePath(inputPath), displayName(inputPath == "-" ? "standard input" : inputPath) {
  file = inputPath == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                          : sf_open(filePath.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    // libsndfile's words for a header that states no rate or no channels.
    if (reason.find("SF_INFO struct incomplete") != std::string::npos) {
      throw runtimeError("cannot read " + displayName +
                         ": its header declares a sample rate or channel count of 0");
    }
    throw runtimeError("cannot read " + displayName + ": " + reason);
  }
  if (info.samplerate <= 0) {
    sf_close(file);
    throw runtimeError(displayName + " declares no sample rate");
  }
  promise = framesInHeader();
  // Little-endian float in a container that keeps samples as they are, on a little-endian host.
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int endian = info.format & SF_FORMAT_ENDMASK;
  storedAsHostFloat = std::endian::native == std::endian::little &&
                      (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT &&
                      (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
                       container == SF_FORMAT_RF64 || container == SF_FORMAT_W64) &&
                      (endian == SF_ENDIAN_FILE || endian == SF_ENDIAN_LITTLE);
}

namespace {

// The number after `label` in libsndfile's log of the header, e.g. "data : 64000 (should be
// 19942)"; -1 when the log has no such line.
std::int64_t loggedNumber(const std::string& log, const std::string& label, bool* corrected) {
  const std::size_t at = log.find("\n" + label + " : ");
  if (at == std::string::npos) {
    return -1;
  }
  const std::size_t end = log.find('\n', at + 1);
  const std::string line = log.substr(at + 1, end - at - 1);
  *corrected = line.find("(should be") != std::string::npos;
  return std::strtoll(line.c_str() + label.size() + 3, nullptr, 10);
}

// Data lengths that streaming writers put in a header they cannot go back to.
bool isOpenLength(std::int64_t bytes) {
  return bytes == 0 || bytes == 0xFFFFFFFF || (bytes >= 0x7FFFF000 && bytes <= 0x7FFFFFFF);
}

}  // namespace

// libsndfile cuts the frame count of a file shorter than its header says to what the file holds,
// and takes a stream's header at its word; the header's own figure is in its log.
std::int64_t SoundFileInput::framesInHeader() const {
  if (info.frames == SF_COUNT_MAX || info.frames < 0) {
    return -1;
  }
  char text[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, text, sizeof text - 1);
  // Every line, the first too, starts after a line break.
  const std::string log = std::string("\n") + text;
  const std::int64_t frameBytes = bytesPerSample(info.format) * info.channels;
  bool corrected = false;
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const bool wavFamily = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
  const std::int64_t dataBytes = wavFamily ? loggedNumber(log, "data", &corrected)
                                 : container == SF_FORMAT_AIFF
                                     ? loggedNumber(log, " SSND", &corrected) - 8
                                     : -1;
  if (!info.seekable && wavFamily && isOpenLength(dataBytes)) {
    return -1;
  }
  if (corrected && dataBytes > 0 && frameBytes > 0) {
    return std::max<std::int64_t>(info.frames, dataBytes / frameBytes);
  }
  return info.frames;
}

// libsndfile hands over the frames its FLAC decoder gave before an error together with the error,
// whatever the error was: after damage inside the file they may hold a frame filled with zeros (a
// checksum that failed) or frames from beyond a skipped stretch. A file cut short is the case
// where they are sound: the decoder only lost sync or met a partial frame header, then reached the
// end of the stream (libFLAC's words in libsndfile's log), with fewer frames than the header
// promises. Anything else stays a read error.
bool SoundFileInput::flacDecoderMetTheCut(std::int64_t framesNow) const {
  if (promise < 0 || framesNow >= promise) {
    return false;
  }
  char text[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, text, sizeof text - 1);
  const std::string log = text;
  const std::string errorLine = "ERROR : FLAC__STREAM_DECODER_ERROR_STATUS_";
  bool anyError = false;
  for (std::size_t at = log.find("ERROR : "); at != std::string::npos;
       at = log.find("ERROR : ", at + 1)) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    if (line != errorLine + "LOST_SYNC" && line != errorLine + "BAD_HEADER") {
      return false;
    }
    anyError = true;
  }
  return anyError && log.find("returned FLAC__STREAM_DECODER_END_OF_STREAM") != std::string::npos;
}

SoundFileInput::~SoundFileInput() { sf_close(file); }

std::int64_t SoundFileInput::read(float* interleaved, std::int64_t frames) {
  if (storedAsHostFloat) {
    // The stored bytes are the floats libsndfile would hand over; taken as they are, without its
    // copy through a buffer of its own.
    const sf_count_t frameBytes = static_cast<sf_count_t>(sizeof(float)) * info.channels;
    const sf_count_t bytes = sf_read_raw(file, interleaved, frames * frameBytes);
    if (bytes < frames * frameBytes && sf_error(file) != SF_ERR_NO_ERROR) {
      throw runtimeError("cannot read " + displayName + ": " + sf_strerror(file));
    }
    return bytes / frameBytes;
  }
  if (cutMet) {
    return 0;
  }
  const sf_count_t got = sf_readf_float(file, interleaved, frames);
  if (sf_error(file) != SF_ERR_NO_ERROR) {
    const std::string reason = sf_strerror(file);  // before the log is read, which clears it
    // The FLAC decoder flags damage on the read that meets it, full or not: the frames it gave
    // may be the damaged ones.
    const bool flac = majorFormat() == SF_FORMAT_FLAC;
    if (flac && flacDecoderMetTheCut(framesRead + got)) {
      cutMet = true;
    } else if (got < frames || flac) {
      throw runtimeError("cannot read " + displayName + ": " + reason);
    }
  }
  framesRead += got;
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
