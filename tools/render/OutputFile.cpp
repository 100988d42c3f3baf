#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace vexal
