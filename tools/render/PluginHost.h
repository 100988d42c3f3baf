// One effect instance loaded from a plug-in library and driven like a host drives it: only through
// the exported entry and the descriptor's function pointers. Answers the plug-in's requests as an
// offline host at the file's sample rate would. Also finds the plug-in installed with the tool
// when none is named.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/EffectDescriptor.h"
#include "hosting/PluginInstance.h"
#include "hosting/PluginModule.h"

namespace vexal {

struct PluginIdentity {
  std::string name;
  std::string vendor;
  std::string product;
  std::intptr_t vendorVersion = 0;
  std::int32_t uniqueId = 0;
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t initialDelay = 0;
  bool rendersFloat = false;
  bool rendersDouble = false;
  bool instrument = false;
  std::int32_t tailFrames = 0;  // 0: the plug-in reports none
  std::int32_t programs = 0;
  std::string programName;
};

struct ParameterDescription {
  std::int32_t index = 0;
  std::string title;
  std::string valueText;
  std::string unit;
  float value = 0.0f;
};

// The places looked at for the default plug-in, in order: beside the executable, ../lib/vst
// beside it, the user's ~/.vst, then the system's vst folders.
std::vector<std::filesystem::path> defaultPluginCandidates();

// The first candidate that exists; throws a runtime error listing them all when none does.
std::filesystem::path locateDefaultPlugin();

// What the host tells a plug-in that asks: the run's sample rate and largest block.
struct HostSetting {
  float sampleRate = 44100.0f;
  std::int32_t largestBlock = 512;
  bool verbose = false;  // every request and its answer on stderr
};

class PluginHost {
 public:
  // The version this host reports to plug-ins that ask, and its own version (0.1.0).
  static constexpr std::intptr_t hostVersion = 2400;
  static constexpr std::intptr_t vendorVersion = 100;
  static constexpr const char* vendorText = "vexal";
  static constexpr const char* productText = "vexal-render";

  // Loads the library, creates an instance and opens it. Throws a runtime error naming the path
  // when any step fails.
  PluginHost(const std::filesystem::path& library, HostSetting setting);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::filesystem::path& path() const noexcept { return module.path(); }
  PluginIdentity identity() const;
  std::vector<ParameterDescription> parameters() const;
  // Every program's name, read without changing the current program where the plug-in allows.
  std::vector<std::string> programNames();
  std::int32_t parameterCount() const noexcept { return instance->parameterCount; }
  // The descriptor's counts and delay are read afresh at every call: plug-ins change them.
  std::int32_t inputCount() const noexcept { return instance->inputCount; }
  std::int32_t outputCount() const noexcept { return instance->outputCount; }
  std::int32_t initialDelay() const noexcept { return instance->initialDelaySamples; }
  bool isInstrument() const noexcept;
  bool rendersDouble() const noexcept;
  std::int32_t tailFrames() const noexcept;
  // How often the plug-in has told the host that its inputs, outputs or delay changed.
  std::int64_t ioChangeNotices() const noexcept { return ioChanges; }

  void setParameter(std::int32_t index, float value) noexcept;
  void selectProgram(std::int32_t index) noexcept;

  // Sample rate and largest block go to the plug-in, then it resumes and processing starts.
  void resume();
  void suspend();

  // The transport position advances by the frames of each block.
  void render(float** inputs, float** outputs, std::int32_t frames) noexcept;
  void render(double** inputs, double** outputs, std::int32_t frames) noexcept;

  // With `verbose`, how often each request came in all (the log shows only the first few).
  void printRequestTotals() const;

 private:
  // The time record answered to the plug-in's transport query. Only the sample position is kept
  // up to date; the rest stays zero for plug-ins that read further.
  struct Transport {
    TransportInfo info{};
    unsigned char zeroedRemainder[248]{};
  };

  static std::intptr_t answerPlugin(EffectDescriptor* descriptor, std::int32_t request,
                                    std::int32_t index, std::intptr_t value, void* ptr, float opt);
  std::intptr_t answer(std::int32_t request, std::int32_t index, std::intptr_t value, void* ptr,
                       float opt) noexcept;
  void logRequest(std::int32_t request, std::int32_t index, std::intptr_t value, const void* ptr,
                  float opt, std::intptr_t answer) noexcept;
  std::string queryText(std::int32_t opcode, std::int32_t index = 0) const;

  // From before the module loads until after it unloads, a crash is reported as the plug-in's.
  class CrashAttribution {
   public:
    // Checks the module's header first (see PluginFileCheck.h).
    explicit CrashAttribution(const std::filesystem::path& library);
    ~CrashAttribution();
    CrashAttribution(const CrashAttribution&) = delete;
    CrashAttribution& operator=(const CrashAttribution&) = delete;
  };

  HostSetting setting;
  CrashAttribution crashAttribution;  // destroyed after the module
  hosting::PluginModule module;
  hosting::PluginInstance instance;  // closed before the module unloads
  Transport transport;
  bool resumed = false;
  std::int64_t ioChanges = 0;
  static constexpr std::size_t requestKinds = 64;  // request numbers above are counted as 63
  std::array<std::int64_t, requestKinds> requestCounts{};
};

}  // namespace vexal
