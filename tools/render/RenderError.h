// Failures of the tool, each carrying the exit code that reports it.
#pragma once

#include <stdexcept>
#include <string>

namespace vexal {

inline constexpr int usageExitCode = 2;
inline constexpr int runtimeExitCode = 1;
inline constexpr int pluginCrashExitCode = 3;  // the plug-in crashed the process
// Interrupted: 128 + the signal, as shells report it (130 SIGINT, 143 SIGTERM, 129 SIGHUP).

class RenderError : public std::runtime_error {
 public:
  RenderError(const std::string& message, int exitCode)
      : std::runtime_error(message), code(exitCode) {}
  int exitCode() const noexcept { return code; }

 private:
  int code;
};

// The command line asks for something impossible: a bad option, parameter or value.
inline RenderError usageError(const std::string& message) {
  return RenderError(message, usageExitCode);
}

// The files, the plug-in or the system let the run down.
inline RenderError runtimeError(const std::string& message) {
  return RenderError(message, runtimeExitCode);
}

}  // namespace vexal
