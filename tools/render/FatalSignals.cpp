/*
 * Installs handlers for interruption and crash signals that run on a static alternate stack and
 * touch only state prepared beforehand: watched leftover paths, a note about the output, and the
 * running plug-in's path and stage. The rest of the tool fills that state through watchLeftover,
 * forgetLeftover, describeOutputForInterruption, enterPluginStage and leavePluginStage. The
 * handlers unlink each watched path, write one line to stderr and end the process. An interruption
 * exits with 128 plus the signal number, a crash during a plug-in stage exits with
 * pluginCrashExitCode, and any other crash re-raises the signal. holdInterruptions and
 * InterruptionsDeferred block the interruption signals, either for good or for a scope.
 */
#include "FatalSignals.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "RenderError.h"

namespace vexal {

namespace {

constexpr std::array interruptionSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array crashSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

constexpr std::size_t leftoverPlaces = 8;
// Room for a full path plus the wording around it.
constexpr std::size_t noteSize = PATH_MAX + 64;

struct Leftover {
  char path[PATH_MAX] = {};
  // Set only after the path is copied, so a handler never unlinks a half-written path.
  std::atomic<bool> watched{false};
};

std::array<Leftover, leftoverPlaces> leftovers;
// What became of the output, for the line an interruption or a crash writes: a stream may already
// carry part of the render.
char interruptionNote[noteSize] = "nothing written";
char pluginPath[PATH_MAX] = {};
std::atomic<const char*> pluginStage{nullptr};
// The handlers' own stack, so they can still run after a plug-in has exhausted its stack.
alignas(16) char handlerStack[1 << 16];

// Copies a string into a fixed buffer, cut to fit; usable before any handler may read it.
void copyInto(char* destination, std::size_t size, const std::string& text) noexcept {
  // Keeps one byte for the terminator: with size 8, "nothing written" keeps "nothing".
  const std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

const char* signalName(int signal) noexcept {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "a signal";
  }
}

// One line out of pieces, in a single write so that it is not interleaved with other output.
void writeLine(std::initializer_list<const char*> pieces) noexcept {
  // Long pieces are cut, but one byte always stays free for the newline.
  char line[2 * PATH_MAX + 256];
  std::size_t length = 0;
  for (const char* piece : pieces) {
    for (; *piece != '\0' && length < sizeof line - 1; ++piece) {
      line[length++] = *piece;
    }
  }
  line[length++] = '\n';
  // There is nothing left to do from a handler if stderr cannot be written.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
}

void removeLeftovers() noexcept {
  for (Leftover& leftover : leftovers) {
    if (leftover.watched.load()) {
      unlink(leftover.path);
    }
  }
}

extern "C" void endOnInterruption(int signal) {
  removeLeftovers();
  writeLine({"vexal-render: interrupted by ", signalName(signal), "; ", interruptionNote});
  // This is the shell convention, so SIGINT (2) exits with 130.
  _exit(128 + signal);
}

extern "C" void endOnCrash(int signal) {
  removeLeftovers();
  // A non-null stage means a plug-in call is under way.
  if (const char* stage = pluginStage.load(); stage != nullptr) {
    writeLine({"vexal-render: plug-in ", pluginPath, " crashed while ", stage, " (",
               signalName(signal), "); ", interruptionNote});
    _exit(pluginCrashExitCode);
  }
  // A fault of the tool's own: the handler was reset, so the signal now ends the process as usual
  // (with a core dump where enabled) once this returns or the fault repeats.
  writeLine({"vexal-render: internal error (", signalName(signal), "); ", interruptionNote});
  raise(signal);
}

}  // namespace

void installFatalSignalHandlers() {
  stack_t stack{};
  stack.ss_sp = handlerStack;
  stack.ss_size = sizeof handlerStack;
  // Must come before the crash handlers that ask for SA_ONSTACK.
  sigaltstack(&stack, nullptr);

  struct sigaction interruption {};
  interruption.sa_handler = endOnInterruption;
  // With every signal blocked, a second signal cannot cut into the unlinking or the line.
  sigfillset(&interruption.sa_mask);
  for (const int signal : interruptionSignals) {
    sigaction(signal, &interruption, nullptr);
  }
  struct sigaction crash {};
  crash.sa_handler = endOnCrash;
  // SA_RESETHAND restores the default action, so the later raise ends the process as the signal
  // normally would.
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigfillset(&crash.sa_mask);
  for (const int signal : crashSignals) {
    sigaction(signal, &crash, nullptr);
  }
}

void describeOutputForInterruption(const std::string& note) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // Blocks every signal during the copy, so no handler reads a half-copied note.
  sigprocmask(SIG_BLOCK, &all, &previous);
  copyInto(interruptionNote, sizeof interruptionNote, note);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

sigset_t interruptionSet() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : interruptionSignals) {
    sigaddset(&held, signal);
  }
  return held;
}

}  // namespace

void holdInterruptions() {
  const sigset_t held = interruptionSet();
  // No mask is saved, so the interruption signals stay blocked and any that arrive stay pending
  // until the process ends.
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

InterruptionsDeferred::InterruptionsDeferred() {
  const sigset_t held = interruptionSet();
  // Saves the earlier mask, so nested scopes restore what was blocked before them.
  sigprocmask(SIG_BLOCK, &held, &previous);
}

InterruptionsDeferred::~InterruptionsDeferred() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

int watchLeftover(const std::string& path) {
  for (std::size_t place = 0; place < leftovers.size(); ++place) {
    Leftover& leftover = leftovers[place];
    if (!leftover.watched.load()) {
      copyInto(leftover.path, sizeof leftover.path, path);
      leftover.watched.store(true);
      return static_cast<int>(place);
    }
  }
  // All eight places are taken; forgetLeftover ignores -1.
  return -1;
}

void forgetLeftover(int token) {
  // The bounds check makes a -1 token harmless.
  if (token >= 0 && static_cast<std::size_t>(token) < leftovers.size()) {
    leftovers[static_cast<std::size_t>(token)].watched.store(false);
  }
}

void enterPluginStage(const std::string& path, const char* stage) {
  // When the path changes, the stage is cleared before the path is rewritten, so a crash meanwhile
  // is not reported with half a path. Only the stage pointer is stored, so the stage text must
  // outlive the stage.
  if (pluginStage.load() == nullptr || std::strcmp(pluginPath, path.c_str()) != 0) {
    pluginStage.store(nullptr);
    copyInto(pluginPath, sizeof pluginPath, path);
  }
  pluginStage.store(stage);
}

void leavePluginStage() { pluginStage.store(nullptr); }

}  // namespace vexal
