// One effect instance loaded from a plug-in library and driven like a host drives it: only through
// the exported entry and the descriptor's function pointers. Also finds the plug-in installed
// with the tool when none is named.
#pragma once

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

class PluginHost {
 public:
  // The version this host reports to plug-ins that ask.
  static constexpr std::intptr_t hostVersion = 2400;

  // Loads the library, creates an instance and opens it. Throws a runtime error naming the path
  // when any step fails.
  explicit PluginHost(const std::filesystem::path& library);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::filesystem::path& path() const noexcept { return module.path(); }
  PluginIdentity identity() const;
  std::vector<ParameterDescription> parameters() const;
  std::int32_t parameterCount() const noexcept { return instance->parameterCount; }
  std::int32_t inputCount() const noexcept { return instance->inputCount; }
  std::int32_t outputCount() const noexcept { return instance->outputCount; }
  bool rendersDouble() const noexcept;
  // Read after resuming: a plug-in may settle its delay only then.
  std::int32_t initialDelay() const noexcept { return instance->initialDelaySamples; }

  void setParameter(std::int32_t index, float value) noexcept;

  // Sample rate and largest block go to the plug-in before it resumes.
  void resume(float sampleRate, std::int32_t largestBlock);
  void suspend();

  // The transport position advances by the frames of each block.
  void render(float** inputs, float** outputs, std::int32_t frames) noexcept;
  void render(double** inputs, double** outputs, std::int32_t frames) noexcept;

 private:
  // The time record answered to the plug-in's transport query. Only the sample position is kept
  // up to date; the rest stays zero for plug-ins that read further.
  struct Transport {
    TransportInfo info{};
    unsigned char zeroedRemainder[248]{};
  };

  static std::intptr_t answerPlugin(EffectDescriptor* descriptor, std::int32_t opcode,
                                    std::int32_t index, std::intptr_t value, void* ptr, float opt);
  std::string queryText(std::int32_t opcode, std::int32_t index = 0) const;

  hosting::PluginModule module;
  hosting::PluginInstance instance;  // closed before the module unloads
  Transport transport;
  bool resumed = false;
};

}  // namespace vexal
