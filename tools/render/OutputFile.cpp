#include "OutputFile.h"

#include <fcntl.h>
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

// The finished file gets the usual mode, whichever way it was created.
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
  folder = targetFile.has_parent_path() ? targetFile.parent_path() : std::filesystem::path(".");
  // A file without a name vanishes with the process, however it ends, even killed by a crashing
  // plug-in. File systems without unnamed files get a hidden named one, removed on failure.
  descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, creationMode());
  if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern =
        (folder / ("." + targetFile.filename().string() + ".partial-XXXXXX")).string();
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) {
      temporaryPath = pattern;
      fchmod(descriptor, creationMode());
    }
  }
  if (descriptor < 0) {
    throw runtimeError("cannot write " + targetPath + ": " + systemReason());
  }

  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    const std::string reason = sf_strerror(nullptr);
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
  if (!temporaryPath.empty()) {
    std::error_code error;
    if (!overwrite && std::filesystem::exists(targetPath, error)) {
      throw runtimeError(targetPath + " appeared while rendering; use --force to overwrite it");
    }
    if (std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
      throw runtimeError("cannot write " + targetPath + ": " + systemReason());
    }
    temporaryPath.clear();
    discard();
    return;
  }
  if (!overwrite) {
    // Linking fails when the name is taken, so a file that appeared meanwhile is never replaced.
    if (!linkInto(targetPath)) {
      throw runtimeError(errno == EEXIST
                             ? targetPath + " appeared while rendering; use --force to overwrite it"
                             : "cannot write " + targetPath + ": " + systemReason());
    }
    discard();
    return;
  }
  // Replacing takes a hidden name first, then the one rename that swaps the files.
  const std::string hidden =
      (folder / ("." + std::filesystem::path(targetPath).filename().string() + ".complete-" +
                 std::to_string(getpid())))
          .string();
  unlink(hidden.c_str());
  if (!linkInto(hidden)) {
    throw runtimeError("cannot write " + targetPath + ": " + systemReason());
  }
  if (std::rename(hidden.c_str(), targetPath.c_str()) != 0) {
    const std::string reason = systemReason();
    unlink(hidden.c_str());
    throw runtimeError("cannot write " + targetPath + ": " + reason);
  }
  discard();
}

bool OutputFile::linkInto(const std::string& path) const noexcept {
  const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc, a privileged process may still link the descriptor itself.
  return errno == ENOENT && linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

void OutputFile::discard() noexcept {
  if (file != nullptr) {
    sf_close(file);
    file = nullptr;
  }
  if (descriptor >= 0) {
    close(descriptor);
    descriptor = -1;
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
