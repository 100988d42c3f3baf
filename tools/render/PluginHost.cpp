#include "PluginHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RenderError.h"
#include "framework/Opcodes.h"

namespace vexal {

namespace {

constexpr const char* pluginFileName = "vexal.so";

// Plug-ins promise short texts; a roomy zeroed buffer keeps an overlong one from doing harm.
constexpr std::size_t textBufferSize = 256;

std::string hexWord(std::int32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

std::vector<std::filesystem::path> defaultPluginCandidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder = executable.parent_path();
    candidates.push_back(folder / pluginFileName);
    candidates.push_back((folder / ".." / "lib" / "vst" / pluginFileName).lexically_normal());
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    candidates.push_back(std::filesystem::path(home) / ".vst" / pluginFileName);
  }
  candidates.emplace_back(std::string("/usr/local/lib/vst/") + pluginFileName);
  candidates.emplace_back(std::string("/usr/lib/vst/") + pluginFileName);
  return candidates;
}

std::filesystem::path locateDefaultPlugin() {
  const auto candidates = defaultPluginCandidates();
  std::string looked;
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      return candidate;
    }
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  throw runtimeError("no plug-in found (looked for " + looked + "); name one with --plugin");
}

PluginHost::PluginHost(const std::filesystem::path& library) : module(library) {
  const std::string name = library.string();
  if (!module.loaded()) {
    throw runtimeError(module.error());
  }
  const EntryFunction entry = module.entry();
  if (entry == nullptr) {
    throw runtimeError("plug-in " + name + " exports neither VSTPluginMain nor main");
  }
  instance = hosting::PluginInstance(entry(&PluginHost::answerPlugin));
  if (!instance) {
    throw runtimeError("plug-in " + name + " declined to start: its entry answered null");
  }
  if (instance->magicWord != descriptorMagicWord || instance->dispatchFn == nullptr ||
      instance->renderFloatFn == nullptr) {
    // Nothing in that record can be trusted, so the instance is left alone rather than closed.
    const std::int32_t word = instance.release()->magicWord;
    throw runtimeError("plug-in " + name + " is not an effect of this interface (magic word " +
                       hexWord(word) + ")");
  }
  instance->userPointer = this;
  instance.dispatch(opcode::open);
}

PluginHost::~PluginHost() {
  if (instance && resumed) {
    suspend();
  }
}

std::intptr_t PluginHost::answerPlugin(EffectDescriptor* descriptor, std::int32_t request,
                                       std::int32_t /*index*/, std::intptr_t /*value*/,
                                       void* /*ptr*/, float /*opt*/) {
  if (request == hostRequest::version) {
    return hostVersion;  // also the answer to the entry's probe, made before any descriptor
  }
  if (request == hostRequest::timeInfo && descriptor != nullptr &&
      descriptor->userPointer != nullptr) {
    auto* host = static_cast<PluginHost*>(descriptor->userPointer);
    return reinterpret_cast<std::intptr_t>(&host->transport.info);
  }
  return 0;
}

std::string PluginHost::queryText(std::int32_t code, std::int32_t index) const {
  char text[textBufferSize] = {};
  instance.dispatch(code, index, 0, text);
  text[textBufferSize - 1] = '\0';
  return text;
}

PluginIdentity PluginHost::identity() const {
  PluginIdentity identity;
  identity.name = queryText(opcode::effectName);
  identity.vendor = queryText(opcode::vendorText);
  identity.product = queryText(opcode::productText);
  identity.vendorVersion = instance.dispatch(opcode::vendorVersion);
  identity.uniqueId = instance->effectId;
  identity.inputs = instance->inputCount;
  identity.outputs = instance->outputCount;
  identity.initialDelay = instance->initialDelaySamples;
  identity.rendersFloat = (instance->flagBits & effectFlag::floatRendering) != 0;
  identity.rendersDouble = rendersDouble();
  identity.programs = instance->programCount;
  identity.programName = queryText(opcode::programName);
  return identity;
}

std::vector<ParameterDescription> PluginHost::parameters() const {
  std::vector<ParameterDescription> list;
  for (std::int32_t index = 0; index < instance->parameterCount; ++index) {
    ParameterDescription parameter;
    parameter.index = index;
    parameter.title = queryText(opcode::parameterTitle, index);
    parameter.valueText = queryText(opcode::parameterValueText, index);
    parameter.unit = queryText(opcode::parameterUnit, index);
    parameter.value = instance.getParameter(index);
    list.push_back(std::move(parameter));
  }
  return list;
}

bool PluginHost::rendersDouble() const noexcept {
  return (instance->flagBits & effectFlag::doubleRendering) != 0 &&
         instance->renderDoubleFn != nullptr;
}

void PluginHost::setParameter(std::int32_t index, float value) noexcept {
  instance.setParameter(index, value);
}

void PluginHost::resume(float sampleRate, std::int32_t largestBlock) {
  instance.dispatch(opcode::sampleRate, 0, 0, nullptr, sampleRate);
  instance.dispatch(opcode::blockSize, 0, largestBlock);
  transport.info.samplePosition = 0.0;
  instance.dispatch(opcode::suspendOrResume, 0, 1);
  resumed = true;
}

void PluginHost::suspend() {
  instance.dispatch(opcode::suspendOrResume, 0, 0);
  resumed = false;
}

void PluginHost::render(float** inputs, float** outputs, std::int32_t frames) noexcept {
  instance.render(inputs, outputs, frames);
  transport.info.samplePosition += frames;
}

void PluginHost::render(double** inputs, double** outputs, std::int32_t frames) noexcept {
  instance.render(inputs, outputs, frames);
  transport.info.samplePosition += frames;
}

}  // namespace vexal
