// The output files: their format, chosen from the command line, and their writing, so that an
// output appears only when complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

#include "CommandLine.h"

namespace vexal {

// Chooses the libsndfile format of an output: container from --format or the file's extension,
// samples from --sample-format or the best the container holds.
// `fallbackMajor` (an SF_FORMAT_* container, 0 for none) serves outputs named without extension.
// Throws a usage error for an unknown type or a sample format the container cannot hold.
int chooseOutputFormat(const std::string& outputPath, const std::string& fileFormat,
                       SampleFormat sampleFormat, int fallbackMajor, int channels, int sampleRate);

// Samples go to a temporary file beside the target, which takes the target's name on commit and
// is removed on any failure or interruption.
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
