// Ctrl-C and termination requests: noted by a handler and acted on between blocks, so that the
// render stops cleanly and removes its unfinished output.
#pragma once

namespace vexal {

void catchInterruptions();
bool interruptionRequested() noexcept;

}  // namespace vexal
