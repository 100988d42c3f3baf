#include "PluginHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "RenderError.h"

namespace vexal {

namespace {

// Opcodes this host sends.
namespace opcode {
constexpr std::int32_t open = 0;
constexpr std::int32_t close = 1;
constexpr std::int32_t programName = 5;
constexpr std::int32_t parameterUnit = 6;
constexpr std::int32_t parameterValueText = 7;
constexpr std::int32_t parameterTitle = 8;
constexpr std::int32_t sampleRate = 10;
constexpr std::int32_t blockSize = 11;
constexpr std::int32_t suspendOrResume = 12;
constexpr std::int32_t effectName = 45;
constexpr std::int32_t vendorText = 47;
constexpr std::int32_t productText = 48;
constexpr std::int32_t vendorVersion = 49;
}  // namespace opcode

// Requests plug-ins send to this host.
namespace request {
constexpr std::int32_t version = 1;
constexpr std::int32_t timeInfo = 7;
}  // namespace request

// Plug-ins promise short texts; a roomy zeroed buffer keeps an overlong one from doing harm.
constexpr std::size_t textBufferSize = 256;

std::string hexWord(std::int32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

PluginHost::PluginHost(const std::filesystem::path& libraryFile) : libraryPath(libraryFile) {
  const std::string name = libraryPath.string();
  std::error_code error;
  if (!std::filesystem::exists(libraryPath, error)) {
    throw runtimeError("plug-in " + name + " does not exist");
  }
  // A path without a slash would make the loader search the library path instead.
  const std::string loadPath = std::filesystem::absolute(libraryPath, error).string();
  library = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    throw runtimeError("plug-in " + name + " will not load: " +
                       (reason != nullptr ? reason : "unknown reason"));
  }
  void* entrySymbol = dlsym(library, "VSTPluginMain");
  if (entrySymbol == nullptr) {
    entrySymbol = dlsym(library, "main");
  }
  if (entrySymbol == nullptr) {
    dlclose(library);
    throw runtimeError("plug-in " + name + " exports neither VSTPluginMain nor main");
  }
  const auto entry = reinterpret_cast<EntryFunction>(entrySymbol);
  effect = entry(&PluginHost::answerPlugin);
  if (effect == nullptr) {
    dlclose(library);
    throw runtimeError("plug-in " + name + " declined to start: its entry answered null");
  }
  if (effect->magicWord != descriptorMagicWord || effect->dispatchFn == nullptr ||
      effect->renderFloatFn == nullptr) {
    const std::int32_t word = effect->magicWord;
    // Nothing in that record can be trusted, so the instance is left alone rather than closed.
    dlclose(library);
    throw runtimeError("plug-in " + name + " is not an effect of this interface (magic word " +
                       hexWord(word) + ")");
  }
  effect->userPointer = this;
  dispatch(opcode::open);
}

PluginHost::~PluginHost() { close(); }

void PluginHost::close() noexcept {
  if (effect == nullptr) {
    return;
  }
  if (resumed) {
    suspend();
  }
  dispatch(opcode::close);
  effect = nullptr;
  dlclose(library);
}

std::intptr_t PluginHost::answerPlugin(EffectDescriptor* descriptor, std::int32_t opcode,
                                       std::int32_t /*index*/, std::intptr_t /*value*/,
                                       void* /*ptr*/, float /*opt*/) {
  if (opcode == request::version) {
    return hostVersion;  // also the answer to the entry's probe, made before any descriptor
  }
  if (opcode == request::timeInfo && descriptor != nullptr && descriptor->userPointer != nullptr) {
    auto* host = static_cast<PluginHost*>(descriptor->userPointer);
    return reinterpret_cast<std::intptr_t>(&host->transport.info);
  }
  return 0;
}

std::intptr_t PluginHost::dispatch(std::int32_t code, std::int32_t index, std::intptr_t value,
                                   void* ptr, float opt) const noexcept {
  return effect->dispatchFn(effect, code, index, value, ptr, opt);
}

std::string PluginHost::queryText(std::int32_t code, std::int32_t index) const {
  char text[textBufferSize] = {};
  dispatch(code, index, 0, text);
  text[textBufferSize - 1] = '\0';
  return text;
}

PluginIdentity PluginHost::identity() const {
  PluginIdentity identity;
  identity.name = queryText(opcode::effectName);
  identity.vendor = queryText(opcode::vendorText);
  identity.product = queryText(opcode::productText);
  identity.vendorVersion = dispatch(opcode::vendorVersion);
  identity.uniqueId = effect->effectId;
  identity.inputs = effect->inputCount;
  identity.outputs = effect->outputCount;
  identity.initialDelay = effect->initialDelaySamples;
  identity.rendersFloat = (effect->flagBits & effectFlag::floatRendering) != 0;
  identity.rendersDouble = rendersDouble();
  identity.programs = effect->programCount;
  identity.programName = queryText(opcode::programName);
  return identity;
}

std::vector<ParameterDescription> PluginHost::parameters() const {
  std::vector<ParameterDescription> list;
  for (std::int32_t index = 0; index < effect->parameterCount; ++index) {
    ParameterDescription parameter;
    parameter.index = index;
    parameter.title = queryText(opcode::parameterTitle, index);
    parameter.valueText = queryText(opcode::parameterValueText, index);
    parameter.unit = queryText(opcode::parameterUnit, index);
    parameter.value =
        effect->getParameterFn != nullptr ? effect->getParameterFn(effect, index) : 0.0f;
    list.push_back(std::move(parameter));
  }
  return list;
}

bool PluginHost::rendersDouble() const noexcept {
  return (effect->flagBits & effectFlag::doubleRendering) != 0 && effect->renderDoubleFn != nullptr;
}

void PluginHost::setParameter(std::int32_t index, float value) noexcept {
  if (effect->setParameterFn != nullptr) {
    effect->setParameterFn(effect, index, value);
  }
}

void PluginHost::resume(float sampleRate, std::int32_t largestBlock) {
  dispatch(opcode::sampleRate, 0, 0, nullptr, sampleRate);
  dispatch(opcode::blockSize, 0, largestBlock);
  transport.info.samplePosition = 0.0;
  dispatch(opcode::suspendOrResume, 0, 1);
  resumed = true;
}

void PluginHost::suspend() {
  dispatch(opcode::suspendOrResume, 0, 0);
  resumed = false;
}

void PluginHost::render(float** inputs, float** outputs, std::int32_t frames) noexcept {
  effect->renderFloatFn(effect, inputs, outputs, frames);
  transport.info.samplePosition += frames;
}

void PluginHost::render(double** inputs, double** outputs, std::int32_t frames) noexcept {
  effect->renderDoubleFn(effect, inputs, outputs, frames);
  transport.info.samplePosition += frames;
}

}  // namespace vexal
