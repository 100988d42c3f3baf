#include "OutputFile.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "RenderError.h"

namespace vexal {

namespace {

// mkstemp creates files readable by the owner only; the finished file gets the usual mode.
mode_t creationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string systemReason() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(const std::string& target, int format, int channels, int sampleRate,
                       bool overwriteTarget)
    : targetPath(target), overwrite(overwriteTarget) {
  const std::filesystem::path targetFile(targetPath);
  std::error_code error;
  if (std::filesystem::is_directory(targetFile, error)) {
    throw runtimeError("cannot write " + targetPath + ": it is a folder");
  }
  if (!overwrite && std::filesystem::exists(targetFile, error)) {
    throw runtimeError(targetPath + " exists; use --force to overwrite it");
  }
  const std::filesystem::path folder =
      targetFile.has_parent_path() ? targetFile.parent_path() : std::filesystem::path(".");
  std::string pattern =
      (folder / ("." + targetFile.filename().string() + ".partial-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    throw runtimeError("cannot write " + targetPath + ": " + systemReason());
  }
  temporaryPath = name.data();
  fchmod(descriptor, creationMode());

  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    close(descriptor);
    discard();
    throw runtimeError("cannot write " + targetPath + ": " + reason);
  }
  // Overs in PCM outputs saturate instead of wrapping round to the opposite sign.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::write(const float* interleaved, std::int64_t frames) {
  if (sf_writef_float(file, interleaved, frames) != frames) {
    throw runtimeError("cannot write " + targetPath + ": " + sf_strerror(file));
  }
}

void OutputFile::commit() {
  const int closeError = sf_close(file);
  file = nullptr;
  if (closeError != 0) {
    throw runtimeError("cannot write " + targetPath + ": " + sf_error_number(closeError));
  }
  std::error_code error;
  if (!overwrite && std::filesystem::exists(targetPath, error)) {
    throw runtimeError(targetPath + " appeared while rendering; use --force to overwrite it");
  }
  if (std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
    throw runtimeError("cannot write " + targetPath + ": " + systemReason());
  }
  temporaryPath.clear();
}

void OutputFile::discard() noexcept {
  if (file != nullptr) {
    sf_close(file);
    file = nullptr;
  }
  if (!temporaryPath.empty()) {
    unlink(temporaryPath.c_str());
    temporaryPath.clear();
  }
}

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
    case SampleFormat::pcm16: return "16-bit";
    case SampleFormat::pcm24: return "24-bit";
    default: return "float";
  }
}

}  // namespace

int chooseOutputFormat(const std::string& outputPath, const std::string& fileFormat,
                       SampleFormat sampleFormat, int fallbackMajor, int channels, int sampleRate) {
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
  throw usageError("the file type of " + outputPath + " cannot hold " + std::to_string(channels) +
                   " channels at " + std::to_string(sampleRate) + " Hz");
}

}  // namespace vexal
