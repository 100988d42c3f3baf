#include "OutputFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>

#include "FatalSignals.h"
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

// A replaced file keeps its owner and permissions, so that replacing a private file never makes
// it readable to others. Where the owner or group cannot be kept (only root may give a file away),
// the new file gets no permission beyond both the old file's and a new file's usual ones.
void keepAccessOf(int descriptor, const struct stat& replaced) {
  const bool ownerKept = fchown(descriptor, replaced.st_uid, replaced.st_gid) == 0;
  const bool groupKept =
      ownerKept || fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid) == 0;
  mode_t mode = replaced.st_mode & 0777;
  if (!groupKept) {
    mode &= creationMode();
  }
  fchmod(descriptor, mode);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Little-endian fields of the header written to streams.
void put16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& bytes, std::uint32_t value) {
  put16(bytes, value & 0xFFFF);
  put16(bytes, value >> 16);
}

}  // namespace

OutputFile::OutputFile(const std::string& target, OutputFormat format, int channels, int sampleRate,
                       bool overwriteTarget)
    : targetName(target == "-" ? "standard output" : target), overwrite(overwriteTarget) {
  if (target == "-") {
    descriptor = STDOUT_FILENO;
    ownsDescriptor = false;
    stream = true;
    standardOutput = true;
  } else {
    std::filesystem::path place(target);
    struct stat status {};
    if (lstat(place.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      // A link is followed: the file it leads to is written, in that file's own folder.
      char resolved[PATH_MAX];
      if (realpath(place.c_str(), resolved) == nullptr) {
        std::error_code error;
        const auto destination = std::filesystem::read_symlink(place, error);
        fail("it is a symbolic link to " + destination.string() + ", which " +
             (errno == ENOENT ? std::string("does not exist")
                              : "cannot be reached: " + systemReason()));
      }
      place = resolved;
    }
    if (stat(place.c_str(), &status) == 0) {
      if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
        openStream(place);
      } else if (S_ISREG(status.st_mode)) {
        if (!overwrite) {
          throw runtimeError(target + " exists; use --force to overwrite it");
        }
        openFile(place);
        keepAccessOf(descriptor, status);
      } else {
        fail(std::string("it is ") + kindOf(status.st_mode) +
             "; vexal-render writes files, character devices and pipes");
      }
    } else if (errno == ENOENT) {
      openFile(place);
    } else {
      fail(systemReason());
    }
  }
  startWriter(format, channels, sampleRate);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::isStreamTarget(const std::string& target) {
  struct stat status {};
  return target == "-" || (stat(target.c_str(), &status) == 0 &&
                           (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)));
}

void OutputFile::fail(const std::string& reason) const {
  throw runtimeError("cannot write " + targetName + ": " + reason);
}

void OutputFile::openFile(const std::filesystem::path& destination) {
  writtenPath = destination;
  folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  // A file without a name vanishes with the process, however it ends, even killed by a crashing
  // plug-in. File systems without unnamed files get a hidden named one, removed on failure.
  descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, creationMode());
  if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern =
        (folder / ("." + destination.filename().string() + ".partial-XXXXXX")).string();
    const InterruptionsDeferred deferred;
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) {
      temporaryPath = pattern;
      temporaryToken = watchLeftover(temporaryPath);
      fchmod(descriptor, creationMode());
    }
  }
  if (descriptor < 0) {
    fail(systemReason());
  }
}

void OutputFile::openStream(const std::filesystem::path& device) {
  stream = true;
  descriptor = open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) {
    fail(systemReason());
  }
}

void OutputFile::startWriter(OutputFormat chosen, int channels, int sampleRate) {
  const int format = chosen.format;
  containerText = containerName(format);
  frameLimit = stream ? std::numeric_limits<std::int64_t>::max() : framesHeldBy(format, channels);
  // Devices such as /dev/null seek; pipes and terminals do not, so nothing can be rewritten there.
  const bool seekable = lseek(descriptor, 0, SEEK_CUR) >= 0;
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  const int container = format & SF_FORMAT_TYPEMASK;
  if (!seekable && (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX)) {
    writeStreamWavHeader(format, channels, sampleRate, chosen.frames);
    info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (format & SF_FORMAT_SUBMASK);
  }
  if (seekable) {
    checked.descriptor = descriptor;
    file = sf_open_virtual(&checkedDescriptorIo(), SFM_WRITE, &info, &checked);
  } else {
    file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
  }
  if (file == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    discard();
    if (!seekable) {
      fail(containerText + " cannot be written to a stream that cannot seek (" + reason +
           "); write WAV, FLAC or AU there");
    }
    fail(reason);
  }
  if (chosen.mayDowngrade) {
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  // Overs in PCM outputs saturate instead of wrapping round to the opposite sign.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// A canonical WAV header with the sizes of `frames`, known before rendering; when they are not
// known or do not fit, the sizes say "unknown" (all bits set), as streaming writers leave them,
// and readers take the data to the end of the stream.
void OutputFile::writeStreamWavHeader(int format, int channels, int sampleRate,
                                      std::int64_t frames) {
  const bool isFloat = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
  const unsigned bytes = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16   ? 2
                         : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 3
                                                                            : 4;
  const auto blockAlign = static_cast<unsigned>(channels) * bytes;
  // Float takes the format chunk's extended form, with no extension.
  const std::uint32_t formatSize = isFloat ? 18 : 16;
  const std::uint64_t headerSize = 4 + 8 + formatSize + 8;
  const std::uint64_t dataSize =
      static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0)) * blockAlign;
  const bool sized = frames >= 0 && headerSize + dataSize <= 0xFFFFFFFF;
  std::string header = "RIFF";
  put32(header, sized ? static_cast<std::uint32_t>(headerSize + dataSize) : 0xFFFFFFFF);
  header += "WAVEfmt ";
  put32(header, formatSize);
  put16(header, isFloat ? 3 : 1);  // IEEE float or PCM
  put16(header, static_cast<unsigned>(channels));
  put32(header, static_cast<std::uint32_t>(sampleRate));
  put32(header, static_cast<std::uint32_t>(sampleRate) * blockAlign);
  put16(header, blockAlign);
  put16(header, bytes * 8);
  if (isFloat) {
    put16(header, 0);
  }
  header += "data";
  put32(header, sized ? static_cast<std::uint32_t>(dataSize) : 0xFFFFFFFF);
  std::size_t done = 0;
  while (done < header.size()) {
    const ssize_t written = ::write(descriptor, header.data() + done, header.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      fail(systemReason());
    }
    done += static_cast<std::size_t>(written);
  }
}

void OutputFile::write(const float* interleaved, std::int64_t frames) {
  if (frames > frameLimit - framesWritten) {
    fail("the output passes the largest length " + containerText +
         " holds; write WAV (as RF64), W64, CAF or FLAC");
  }
  if (sf_writef_float(file, interleaved, frames) != frames) {
    fail(checked.writeError != 0 ? std::strerror(checked.writeError) : sf_strerror(file));
  }
  framesWritten += frames;
}

void OutputFile::commit() {
  const int closeError = sf_close(file);
  file = nullptr;
  if (checked.writeError != 0) {
    fail(std::strerror(checked.writeError));
  }
  if (closeError != 0) {
    fail(sf_error_number(closeError));
  }
  if (stream) {
    const int descriptorToClose = ownsDescriptor ? descriptor : -1;
    descriptor = -1;
    if (descriptorToClose >= 0 && close(descriptorToClose) != 0) {
      fail(systemReason());
    }
    return;
  }
  commitFile();
}

void OutputFile::commitFile() {
  const std::string targetPath = writtenPath.string();
  if (!temporaryPath.empty()) {
    std::error_code error;
    if (!overwrite && std::filesystem::exists(targetPath, error)) {
      throw runtimeError(targetName + " appeared while rendering; use --force to overwrite it");
    }
    if (std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
      fail(systemReason());
    }
    forgetLeftover(temporaryToken);
    temporaryPath.clear();
    discard();
    return;
  }
  if (!overwrite) {
    // Linking fails when the name is taken, so a file that appeared meanwhile is never replaced.
    if (!linkInto(targetPath)) {
      if (errno == EEXIST) {
        throw runtimeError(targetName + " appeared while rendering; use --force to overwrite it");
      }
      fail(systemReason());
    }
    discard();
    return;
  }
  // Replacing takes a hidden name first, then the one rename that swaps the files.
  const std::string hidden =
      (folder / ("." + writtenPath.filename().string() + ".complete-" + std::to_string(getpid())))
          .string();
  unlink(hidden.c_str());
  const int hiddenToken = watchLeftover(hidden);  // commit runs with interruptions held
  if (!linkInto(hidden)) {
    forgetLeftover(hiddenToken);
    fail(systemReason());
  }
  if (std::rename(hidden.c_str(), targetPath.c_str()) != 0) {
    const std::string reason = systemReason();
    unlink(hidden.c_str());
    forgetLeftover(hiddenToken);
    fail(reason);
  }
  forgetLeftover(hiddenToken);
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
  if (descriptor >= 0 && ownsDescriptor) {
    close(descriptor);
  }
  descriptor = -1;
  if (!temporaryPath.empty()) {
    unlink(temporaryPath.c_str());
    forgetLeftover(temporaryToken);
    temporaryPath.clear();
  }
}

}  // namespace vexal
