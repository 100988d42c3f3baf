#include "OutputFormat.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "RenderError.h"

namespace vexal {

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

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

int majorFormatNamed(const std::string& name) {
  if (const int alias = aliasedMajorFormat(name); alias != 0) {
    return alias;
  }
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int index = 0; index < count; ++index) {
    SF_FORMAT_INFO format{};
    format.format = index;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
    if (format.extension != nullptr && lowerCase(format.extension) == name) {
      return format.format;
    }
  }
  return 0;
}

bool holds(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
}

const char* sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::pcm16:
      return "16-bit";
    case SampleFormat::pcm24:
      return "24-bit";
    default:
      return "float";
  }
}

}  // namespace

int chooseOutputFormat(const std::string& outputPath, const std::string& fileFormat,
                       SampleFormat sampleFormat, int fallbackMajor, int channels,
                       int sampleRate) {
  int major = 0;
  if (!fileFormat.empty()) {
    major = majorFormatNamed(lowerCase(fileFormat));
    if (major == 0) {
      throw usageError("--format: unknown file type '" + fileFormat + "'");
    }
  } else {
    std::string extension = std::filesystem::path(outputPath).extension().string();
    if (!extension.empty()) {
      major = majorFormatNamed(lowerCase(extension.substr(1)));
      if (major == 0) {
        throw usageError("cannot tell the file type of " + outputPath +
                         " from its extension; name one with --format");
      }
    } else {
      major = fallbackMajor != 0 ? fallbackMajor : SF_FORMAT_WAV;
    }
  }

  if (sampleFormat != SampleFormat::automatic) {
    const int subtype = sampleFormat == SampleFormat::pcm16   ? SF_FORMAT_PCM_16
                        : sampleFormat == SampleFormat::pcm24 ? SF_FORMAT_PCM_24
                                                              : SF_FORMAT_FLOAT;
    if (!holds(major | subtype, channels, sampleRate)) {
      throw usageError("the file type of " + outputPath + " cannot hold " +
                       sampleFormatName(sampleFormat) + " samples");
    }
    return major | subtype;
  }
  // Float keeps the result exact; containers without it take the deepest PCM, or their codec.
  constexpr std::array preferred{SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                                 SF_FORMAT_VORBIS};
  for (const int subtype : preferred) {
    if (holds(major | subtype, channels, sampleRate)) {
      return major | subtype;
    }
  }
  throw usageError("the file type of " + outputPath + " cannot hold " +
                   std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
                   " Hz");
}

}  // namespace vexal
