/*
 * Picks the libsndfile format for an output in three steps. chooseContainer takes the container
 * from --format, else the path's extension, else the input's container, else WAV. chooseSamples
 * takes the requested sample type, or the first of float, 24-bit, 16-bit and Vorbis that
 * sf_format_check accepts. chooseOutputFormat then checks the render's length against
 * framesHeldBy: a WAV file too long for its 32-bit sizes becomes RF64 with mayDowngrade set,
 * streams and unknown lengths keep their format, and any other container that is too long is
 * refused with a usage error.
 */
#include "OutputFormat.h"

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "CommandLine.h"
#include "RenderError.h"

namespace vexal {

// Declared ahead of its definition so that chooseContainer's message can name a container.
std::string containerName(int format);

namespace {

// Common names that differ from the extension libsndfile lists for the container.
int aliasedMajorFormat(const std::string& name) {
  if (name == "aif") {
    return SF_FORMAT_AIFF;
  }
  if (name == "ogg") {
    return SF_FORMAT_OGG;
  }
  return 0;
}

// Gives the SF_FORMAT_* major value for a lower-case name, or 0 when none matches. Aliases are
// tried first, then libsndfile's list of major formats in its own order; the first entry whose
// extension matches, compared in lower case, wins.
int majorFormatNamed(const std::string& name) {
  if (const int alias = aliasedMajorFormat(name); alias != 0) {
    return alias;
  }
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int index = 0; index < count; ++index) {
    SF_FORMAT_INFO format{};
    // For SFC_GET_FORMAT_MAJOR the format field carries the list index in and the major format
    // value out.
    format.format = index;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
    if (format.extension != nullptr && lowerCase(format.extension) == name) {
      return format.format;
    }
  }
  return 0;
}

// libsndfile alone decides whether this container, sample type, channel count and rate can be
// written together; every choice below goes through this check.
bool holds(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
}

// Containers whose sizes are 32-bit fields: 4 GiB at most, less the header's room.
bool hasThirtyTwoBitSizes(int major) {
  switch (major) {
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_RAW:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    // These containers state sizes in wider fields, or have no such size to overflow. Every other
    // major format, WAV and AIFF among them, falls to the 32-bit default.
    case SF_FORMAT_MPEG: return false;
    default: return true;
  }
}

// Room kept for the header and the chunks libsndfile adds (format, peak, fact, downgrade padding).
constexpr std::int64_t headerRoom = 1 << 16;
// 4 GiB: the first byte count a 32-bit size field cannot state.
constexpr std::int64_t thirtyTwoBitLimit = std::int64_t{1} << 32;
// FLAC states its length in 36 bits.
constexpr std::int64_t flacFrameLimit = (std::int64_t{1} << 36) - 1;

std::string lengthText(std::int64_t frames, int sampleRate) {
  char text[64];
  // For example, 96000 frames at 48000 Hz print as "96000 frames (2 s)"; the seconds are rounded
  // to whole ones.
  std::snprintf(text, sizeof text, "%lld frames (%.0f s)", static_cast<long long>(frames),
                static_cast<double>(frames) / sampleRate);
  return text;
}

const char* sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::pcm16: return "16-bit";
    case SampleFormat::pcm24: return "24-bit";
    default: return "float";
  }
}

// The container: --format, else the extension, else the input's, else WAV.
int chooseContainer(const OutputFormatRequest& request) {
  const std::string& outputPath = request.outputPath;
  // "-" is standard output, which has no extension, so only --format or the fallbacks can name its
  // container.
  const std::string extension =
      outputPath == "-" ? std::string() : std::filesystem::path(outputPath).extension().string();
  // extension() keeps the dot, which substr(1) drops: "out.FLAC" is looked up as "flac".
  const int named = extension.empty() ? 0 : majorFormatNamed(lowerCase(extension.substr(1)));
  if (!request.fileFormat.empty()) {
    const int major = majorFormatNamed(lowerCase(request.fileFormat));
    if (major == 0) {
      throw usageError("--format: unknown file type '" + request.fileFormat + "'");
    }
    // An extension libsndfile does not know never contradicts --format; only two known and
    // different containers do.
    if (named != 0 && named != major) {
      throw usageError("--format " + request.fileFormat + " contradicts the extension of " +
                       outputPath + " (" + containerName(named) +
                       "); drop --format or give the output a matching extension");
    }
    return major;
  }
  // Without --format, an unknown extension is refused rather than written as the input's container
  // or as WAV.
  if (!extension.empty() && named == 0) {
    throw usageError("cannot tell the file type of " + outputPath +
                     " from its extension; name one with --format");
  }
  return named != 0 ? named : request.fallbackMajor != 0 ? request.fallbackMajor : SF_FORMAT_WAV;
}

// Samples from --sample-format or the best the container holds.
int chooseSamples(const OutputFormatRequest& request, int major) {
  const std::string& outputPath = request.outputPath;
  const SampleFormat sampleFormat = request.sampleFormat;
  const int channels = request.channels;
  const int sampleRate = request.sampleRate;

  // An explicit sample format is never swapped for another. float32, like anything that is not 16-
  // or 24-bit, maps to SF_FORMAT_FLOAT.
  if (sampleFormat != SampleFormat::automatic) {
    const int subtype = sampleFormat == SampleFormat::pcm16   ? SF_FORMAT_PCM_16
                        : sampleFormat == SampleFormat::pcm24 ? SF_FORMAT_PCM_24
                                                              : SF_FORMAT_FLOAT;
    if (!holds(major | subtype, channels, sampleRate)) {
      throw usageError("the file type of " + outputPath + " cannot hold " +
                       sampleFormatName(sampleFormat) + " samples");
    }
    return subtype;
  }
  // Float keeps the result exact; containers without it take the deepest PCM, or their codec.
  constexpr std::array preferred{SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                                 SF_FORMAT_VORBIS};
  // The first type accepted wins. WAV takes float; a container that refuses float and takes 24-bit
  // PCM, such as FLAC, gets 24-bit; one that takes none of the PCM types falls through to Vorbis.
  for (const int subtype : preferred) {
    if (holds(major | subtype, channels, sampleRate)) {
      return subtype;
    }
  }
  throw usageError("the file type of " + outputPath + " cannot hold " + std::to_string(channels) +
                   " channels at " + std::to_string(sampleRate) + " Hz");
}

}  // namespace

std::int64_t bytesPerSample(int format) {
  // Only fixed-size PCM, float and companded types have a size here; the container's header is not
  // counted.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;  // compressed: the size follows no rule the tool knows
  }
}

std::string containerName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
    const std::string name = info.name;
    return name.substr(0, name.find(' '));
  }
  return "this type";
}

// For example, 16-bit stereo WAV has frameBytes 4, giving (4294967296 − 65536) / 4 = 1073725440
// frames, about 6.2 hours at 48 kHz.
std::int64_t framesHeldBy(int format, int channels) {
  const int major = format & SF_FORMAT_TYPEMASK;
  if (major == SF_FORMAT_FLAC) {
    return flacFrameLimit;
  }
  const std::int64_t frameBytes = bytesPerSample(format) * channels;
  // Compressed subtypes give frameBytes 0 and count as unlimited, as do the containers with wider
  // size fields.
  if (!hasThirtyTwoBitSizes(major) || frameBytes == 0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return (thirtyTwoBitLimit - headerRoom) / frameBytes;
}

OutputFormat chooseOutputFormat(const OutputFormatRequest& request) {
  const int major = chooseContainer(request);
  const int format = major | chooseSamples(request, major);
  // A frames value of -1 means the input gave no length, so no limit can be checked ahead of time.
  const bool unknownLength = request.frames < 0;
  if (!unknownLength && request.frames <= framesHeldBy(format, request.channels)) {
    return {format, false, request.frames};
  }
  // libsndfile writes RF64 and, when the file stays small, turns it back into plain WAV on close.
  if (major == SF_FORMAT_WAV && !request.stream) {
    return {SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK), true, request.frames};
  }
  // Here the length is either unknown or bound for a stream, so the format is kept and the limit
  // is left to the writer.
  if (unknownLength || request.stream) {
    return {format, false, request.frames};  // the output stops the run should it reach the limit
  }
  // The message gives both lengths, for example the frames asked for against framesHeldBy's count
  // for the same format and channels.
  throw usageError(request.outputPath + " would hold " +
                   lengthText(request.frames, request.sampleRate) + ", more than " +
                   containerName(format) + " can (" +
                   lengthText(framesHeldBy(format, request.channels), request.sampleRate) +
                   "); write WAV (as RF64), W64, CAF or FLAC");
}

}  // namespace vexal
