// The signals that end the process: interruptions (SIGINT, SIGTERM, SIGHUP) and crashes (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS). Their handlers act at once, even while a read blocks
// or a plug-in runs: they remove the named temporaries the outputs registered, write one line and
// end the process. Everything they touch is prepared beforehand, so they only call write(2),
// unlink(2) and _exit(2).
#pragma once

#include <csignal>
#include <string>

namespace vexal {

// Installs the handlers, with a stack of their own so that a plug-in that overflows its stack is
// still reported.
void installFatalSignalHandlers();

// What the line of an interruption or a plug-in crash says about the output, e.g. "nothing written
// to out.wav" or "the stream to standard output ends incomplete".
void describeOutputForInterruption(const std::string& note);

// Keeps interruptions pending for the rest of the run: from the moment the outputs take their
// names, the run completes.
void holdInterruptions();

// Holds interruptions back while it lives, so that a step and its bookkeeping (creating a named
// temporary and watching it) are not parted by one; a pending interruption acts at the end.
class InterruptionsDeferred {
 public:
  InterruptionsDeferred();
  ~InterruptionsDeferred();
  InterruptionsDeferred(const InterruptionsDeferred&) = delete;
  InterruptionsDeferred& operator=(const InterruptionsDeferred&) = delete;

 private:
  sigset_t previous;
};

// A named file that must not survive the process: the handlers remove it. Answers a token for
// forgetLeftover, or -1 when the few places are taken (not expected: a run has at most four).
int watchLeftover(const std::string& path);
void forgetLeftover(int token);

// Which plug-in runs and what it is doing ("loading", "opening", "rendering", "closing"): a crash
// in that time is reported as the plug-in's, exiting with pluginCrashExitCode. Outside it a crash
// is the tool's own and ends the process as the signal does by default.
void enterPluginStage(const std::string& pluginPath, const char* stage);
void leavePluginStage();

}  // namespace vexal
