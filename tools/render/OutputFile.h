// The output files and streams, written so that a file appears only when complete and nothing the
// tool does not own is ever replaced.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "CheckedDescriptorIo.h"
#include "OutputFormat.h"

namespace vexal {

// Where the samples go, by what the target is:
// - a new or existing file (through any symbolic links: the file they lead to): the samples go to
//   an unnamed file in that file's folder, linked under its name on commit; on any failure,
//   interruption or crash it vanishes. Where the file system has no unnamed files, a hidden named
//   one takes its place, renamed on commit and removed otherwise (FatalSignals removes it too).
//   An existing file is replaced only with `overwrite`.
// - "-", a character device or a FIFO: written in place as a stream, never replaced. Where the
//   stream cannot seek back, WAV goes out with its lengths left open, as streaming writers do.
// - anything else (a folder, a block device, a socket, a dangling link) is refused.
class OutputFile {
 public:
  // Throws a runtime error when the target is refused or cannot be opened.
  OutputFile(const std::string& target, OutputFormat format, int channels, int sampleRate,
             bool overwrite);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether `target` is written as a stream: "-", or a character device or FIFO (through links).
  static bool isStreamTarget(const std::string& target);

  const std::string& target() const noexcept { return targetName; }
  bool isStream() const noexcept { return stream; }
  bool toStandardOutput() const noexcept { return standardOutput; }
  void write(const float* interleaved, std::int64_t frames);
  void commit();

 private:
  void openFile(const std::filesystem::path& destination);
  void openStream(const std::filesystem::path& device);
  void startWriter(OutputFormat chosen, int channels, int sampleRate);
  void writeStreamWavHeader(int format, int channels, int sampleRate, std::int64_t frames);
  void commitFile();
  bool linkInto(const std::string& path) const noexcept;
  void discard() noexcept;
  [[noreturn]] void fail(const std::string& reason) const;

  std::string targetName;             // as the user gave it, or "standard output"
  std::filesystem::path writtenPath;  // the file replaced: the target, or where its links lead
  std::filesystem::path folder;
  int descriptor = -1;
  bool ownsDescriptor = true;
  bool stream = false;
  bool standardOutput = false;
  std::string temporaryPath;  // only for the named fallback
  int temporaryToken = -1;
  bool overwrite;
  std::int64_t framesWritten = 0;
  std::int64_t frameLimit = 0;
  std::string containerText;
  CheckedDescriptor checked;  // seekable targets: written through it, so no failure goes unseen
  SNDFILE* file = nullptr;
};

}  // namespace vexal
