// libsndfile's file access over a descriptor that remembers the first failed write. libsndfile
// does not report every failure itself: the FLAC encoder writes its last frame while the file
// closes, and sf_close answers success even when that write failed (a full disk).
#pragma once

#include <sndfile.h>

namespace vexal {

struct CheckedDescriptor {
  int descriptor = -1;
  int writeError = 0;  // errno of the first write that failed, 0 while none has
};

// The functions for sf_open_virtual; their user data is a CheckedDescriptor.
SF_VIRTUAL_IO& checkedDescriptorIo();

}  // namespace vexal
