/*
 * Supplies libsndfile's virtual I/O callbacks over a raw file descriptor. libsndfile hands each
 * callback the user pointer given at open, which must point to a CheckedDescriptor. Reads and
 * writes loop over partial transfers and retry on EINTR. A failed write leaves its errno in
 * writeError for the caller to check once libsndfile is done.
 */
#include "CheckedDescriptorIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexal {

namespace {

CheckedDescriptor& of(void* user) { return *static_cast<CheckedDescriptor*>(user); }

sf_count_t length(void* user) {
  struct stat status {};
  return fstat(of(user).descriptor, &status) == 0 ? status.st_size : -1;
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  return lseek(of(user).descriptor, offset, whence);
}

sf_count_t tell(void* user) { return lseek(of(user).descriptor, 0, SEEK_CUR); }

sf_count_t readBytes(void* bytes, sf_count_t count, void* user) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(of(user).descriptor, static_cast<char*>(bytes) + done,
                               static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

sf_count_t writeBytes(const void* bytes, sf_count_t count, void* user) {
  CheckedDescriptor& target = of(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t written = ::write(target.descriptor, static_cast<const char*>(bytes) + done,
                                    static_cast<std::size_t>(count - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (target.writeError == 0) {
        // Only the first failure is kept; a write that moves no bytes without an errno is recorded
        // as ENOSPC.
        target.writeError = written < 0 ? errno : ENOSPC;
      }
      break;
    }
    done += written;
  }
  return done;
}

}  // namespace

SF_VIRTUAL_IO& checkedDescriptorIo() {
  static SF_VIRTUAL_IO io{length, seek, readBytes, writeBytes, tell};
  return io;
}

}  // namespace vexal
