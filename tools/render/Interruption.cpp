/*
 * A handler for SIGINT, SIGTERM and SIGHUP only sets a sig_atomic_t flag, which
 * interruptionRequested reads between blocks; no other signal is blocked meanwhile.
 */
#include "Interruption.h"

#include <csignal>
#include <initializer_list>

namespace vexal {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterruption(int /*signal*/) { interrupted = 1; }

}  // namespace

void catchInterruptions() {
  struct sigaction action {};
  action.sa_handler = noteInterruption;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

bool interruptionRequested() noexcept { return interrupted != 0; }

}  // namespace vexal
