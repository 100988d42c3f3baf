// Runs the built vexal-render as a child process, the way a user or a script does.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexal::test {

struct ToolRun {
  int exitCode = -1;  // 128 + signal number when the child died of a signal
  std::string out;
  std::string err;
  long peakMemoryKb = 0;  // the child's peak resident set
};

// Where the child's standard streams lead; by default stdin is /dev/null and stdout is captured.
struct StandardStreams {
  std::string input = "/dev/null";
  std::string output;  // empty: captured into ToolRun::out
};

class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, const std::filesystem::path& scratch,
              const StandardStreams& streams = {});
  pid_t pid() const noexcept { return child; }
  ToolRun wait();

 private:
  pid_t child = -1;
  std::filesystem::path outPath;
  std::filesystem::path errPath;
};

// `environment` adds NAME=VALUE entries to the test's own environment, replacing those it names.
ToolRun runTool(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {},
                const StandardStreams& streams = {});

// The probe plug-in built for these tests (ProbePlugin.cpp), and `arguments` with it as --plugin.
extern const std::string probePlugin;
std::vector<std::string> withProbe(std::vector<std::string> arguments);

// A fresh, empty folder, removed with its contents when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const noexcept { return folder; }
  std::string operator/(const std::string& name) const { return (folder / name).string(); }
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path folder;
};

}  // namespace vexal::test
