// An output that appears only when complete: samples go to a temporary file beside the target,
// which is renamed onto the target on commit and removed on any failure or interruption.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace vexal {

class OutputFile {
 public:
  // Throws a runtime error when the target exists (unless `overwrite`) or its folder refuses the
  // temporary file.
  OutputFile(const std::string& target, int format, int channels, int sampleRate, bool overwrite);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& target() const noexcept { return targetPath; }
  void write(const float* interleaved, std::int64_t frames);
  void commit();

 private:
  void discard() noexcept;

  std::string targetPath;
  std::string temporaryPath;
  bool overwrite;
  SNDFILE* file = nullptr;
};

}  // namespace vexal
