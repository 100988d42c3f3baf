// The output files: their format, chosen from the command line, and their writing, so that an
// output appears only when complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "CommandLine.h"

namespace vexal {

// Chooses the libsndfile format of an output: container from --format or the file's extension,
// samples from --sample-format or the best the container holds.
// `fallbackMajor` (an SF_FORMAT_* container, 0 for none) serves outputs named without extension.
// Throws a usage error for an unknown type or a sample format the container cannot hold.
int chooseOutputFormat(const std::string& outputPath, const std::string& fileFormat,
                       SampleFormat sampleFormat, int fallbackMajor, int channels, int sampleRate);

// Samples go to an unnamed file in the target's folder, which is linked under the target's name
// on commit; on any failure, interruption or crash it vanishes. Where the file system has no
// unnamed files, a hidden named one takes its place and is renamed on commit.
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
  bool linkInto(const std::string& path) const noexcept;
  void discard() noexcept;

  std::string targetPath;
  std::filesystem::path folder;
  int descriptor = -1;
  std::string temporaryPath;  // only for the named fallback
  bool overwrite;
  SNDFILE* file = nullptr;
};

}  // namespace vexal
