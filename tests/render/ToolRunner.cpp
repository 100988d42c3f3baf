/*
 * Starts the built renderer as a child process with posix_spawn and collects what it did, for
 * tests that drive it from outside. RunningTool's constructor builds argv from the compiled-in
 * tool path and the caller's arguments, merges the caller's environment into the test's own,
 * points the three standard streams at files, and spawns. wait() then reaps that child, reads and
 * deletes the captured files, and reports the exit code and peak memory. runTool does both steps
 * in one call inside a throwaway ScratchFolder. ScratchFolder makes a unique temporary directory
 * and deletes it recursively on destruction.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace vexal::test {

namespace {

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream stream(file);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

}  // namespace

RunningTool::RunningTool(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::filesystem::path& scratch, const StandardStreams& streams)
    : outPath(streams.output.empty() ? scratch / "stdout.txt" : std::filesystem::path()),
      errPath(scratch / "stderr.txt") {
  std::vector<std::string> argumentStore{VEXAL_RENDER_PATH};
  argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argumentStore) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // Copied so that data() gives writable char* into strings that outlive the spawn, as
  // argumentStore does for argv.
  std::vector<std::string> environmentStore(environment);
  std::vector<char*> envp;
  // An entry given here replaces the test's own of the same name.
  const auto overridden = [&](const char* entry) {
    // An entry without '=' counts as a name in full.
    const std::string_view name(entry, std::strcspn(entry, "="));
    // For example, "PATH=/bin" is dropped for a given "PATH=/tmp" but kept for "PATHX=1", whose
    // byte after the name is 'X'.
    return std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
      return given.size() > name.size() && given.compare(0, name.size(), name) == 0 &&
             given[name.size()] == '=';
    });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) {
      envp.push_back(*entry);
    }
  }
  for (auto& entry : environmentStore) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
  // A caller-named output file is opened without O_CREAT or O_TRUNC, so it must already exist and
  // is written over from its start.
  posix_spawn_file_actions_addopen(
      &actions, 1, streams.output.empty() ? outPath.c_str() : streams.output.c_str(),
      O_WRONLY | (streams.output.empty() ? O_CREAT | O_TRUNC : 0), 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // posix_spawn, not posix_spawnp, so argv[0] must be a path and is not searched for in PATH.
  const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start " + std::string(VEXAL_RENDER_PATH));
  }
}

ToolRun RunningTool::wait() {
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    throw std::runtime_error("lost the vexal-render child");
  }
  ToolRun run;
  // A child killed by signal 9 reports 128 + 9 = 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // outPath is empty when stdout went to a caller-named file, so run.out stays empty then.
  if (!outPath.empty()) {
    run.out = contentsOf(outPath);
    std::filesystem::remove(outPath);
  }
  run.err = contentsOf(errPath);
  run.peakMemoryKb = usage.ru_maxrss;
  std::filesystem::remove(errPath);
  return run;
}

ToolRun runTool(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const StandardStreams& streams) {
  // The captured streams live apart from the folders the tests inspect.
  ScratchFolder captured;
  // The folder is destroyed only after wait() has read and removed the captured files.
  return RunningTool(arguments, environment, captured.path(), streams).wait();
}

ScratchFolder::ScratchFolder() {
  // mkdtemp rewrites the trailing XXXXXX in place, hence the writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vexal-render-test-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch folder");
  }
  folder = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Errors are swallowed so the destructor never throws.
  std::filesystem::remove_all(folder, ignored);
}

std::vector<std::string> ScratchFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because directory_iterator gives no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

const std::string probePlugin = PROBE_PLUGIN_PATH;

std::vector<std::string> withProbe(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--plugin", probePlugin});
  return arguments;
}

}  // namespace vexal::test
