/*
 * Loads a plug-in module, starts it through its entry function and wraps the descriptor it
 * returns. The constructor checks the file, verifies the magic word and the dispatch and render
 * functions, then dispatches open. The plug-in calls back into answerPlugin, which finds the host
 * through the descriptor's userPointer, or through hostInCreation while the entry call is under
 * way. It answers a fixed set of requests and counts every kind for the --verbose log. Queries go
 * through dispatch into zeroed text buffers. resume, render and suspend bracket rendering,
 * advancing the time record's sample position. Each stage is reported through enterPluginStage so
 * that a crash can be tied to it.
 */
#include "PluginHost.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FatalSignals.h"
#include "PluginFileCheck.h"
#include "RenderError.h"
#include "framework/CapabilityWords.h"
#include "framework/Opcodes.h"

namespace vexal {

namespace {

constexpr const char* pluginFileName = "vexal.so";

// Plug-ins promise short texts; a roomy zeroed buffer keeps an overlong one from doing harm.
constexpr std::size_t textBufferSize = 256;

// The host whose entry call is under way: a plug-in may ask before its descriptor exists, or
// before the host has put itself in the descriptor's userPointer. One host per run.
PluginHost* hostInCreation = nullptr;

// The words of the framework's host list this host answers yes to: it keeps the time record, takes
// changes of inputs, outputs and delay at any call, and brackets rendering with process start and
// stop.
constexpr std::array supportedCapabilities{"sendVstTimeInfo", "acceptIOChanges",
                                           "startStopProcess"};

// A word counts as supported only when it appears in the framework's host list and also in
// supportedCapabilities; any other word is answered 0.
bool supportsCapability(const char* word) {
  for (const char* known : hostCapabilityWords) {
    if (std::strcmp(known, word) == 0) {
      for (const char* supported : supportedCapabilities) {
        if (std::strcmp(supported, word) == 0) {
          return true;
        }
      }
    }
  }
  return false;
}

// Names for the --verbose log.
const char* requestName(std::int32_t request) {
  switch (request) {
    case hostRequest::automate: return "parameter changed by the plug-in";
    case hostRequest::version: return "host version";
    case hostRequest::currentUniqueId: return "current unique id";
    case hostRequest::idle: return "idle";
    case hostRequest::pinConnected: return "pin connected";
    case hostRequest::wantEvents: return "wants events";
    case hostRequest::timeInfo: return "time record";
    case hostRequest::tempoAt: return "tempo at";
    case hostRequest::automatableCount: return "automatable count";
    case hostRequest::parameterQuantization: return "parameter quantization";
    case hostRequest::ioChanged: return "I/O changed";
    case hostRequest::needIdle: return "needs idle";
    case hostRequest::windowSize: return "window size";
    case hostRequest::sampleRate: return "sample rate";
    case hostRequest::blockSize: return "block size";
    case hostRequest::inputLatency: return "input latency";
    case hostRequest::outputLatency: return "output latency";
    case hostRequest::processLevel: return "process level";
    case hostRequest::automationState: return "automation state";
    case hostRequest::vendorText: return "host vendor";
    case hostRequest::productText: return "host product";
    case hostRequest::vendorVersion: return "host vendor version";
    case hostRequest::vendorRequest: return "vendor request";
    case hostRequest::capability: return "host capability";
    case hostRequest::language: return "language";
    case hostRequest::directory: return "directory";
    case hostRequest::updateDisplay: return "update display";
    case hostRequest::beginEdit: return "begin edit";
    case hostRequest::endEdit: return "end edit";
    default: return "unanswered request";
  }
}

// Requests logged in full before only their count is kept; capability words differ each time.
std::int64_t requestsLoggedInFull(std::size_t kind) {
  // For example, capability requests are logged up to 32 times, and every other kind up to 3
  // times.
  return kind == static_cast<std::size_t>(hostRequest::capability) ? 32 : 3;
}

std::string hexWord(std::int32_t word) {
  char text[16];
  // Shows a 32-bit word as eight upper-case hex digits, negative words included, through the
  // unsigned cast.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

// Lists candidates in search order: beside the executable, in ../lib/vst relative to it, in
// ~/.vst, then the two system folders. The first two are left out when /proc/self/exe cannot be
// read, and ~/.vst when HOME is unset or empty.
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
    // An error while checking counts as not found. Every path tried is listed in the message when
    // none is a regular file.
    if (std::filesystem::is_regular_file(candidate, error)) {
      return candidate;
    }
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  throw runtimeError("no plug-in found (looked for " + looked + "); name one with --plugin");
}

// Runs the ELF check and then marks the "loading" stage, so a crash while the library is mapped is
// tied to this path. The destructor leaves the stage when the host goes away.
PluginHost::CrashAttribution::CrashAttribution(const std::filesystem::path& library) {
  checkPluginFile(library);
  enterPluginStage(library.string(), "loading");
}

PluginHost::CrashAttribution::~CrashAttribution() { leavePluginStage(); }

PluginHost::PluginHost(const std::filesystem::path& library, HostSetting hostSetting)
    : setting(hostSetting), crashAttribution(library), module(library) {
  const std::string name = library.string();
  // A module that failed to load is reported with the module's own error text.
  if (!module.loaded()) {
    throw runtimeError(module.error());
  }
  enterPluginStage(name, "opening");
  const EntryFunction entry = module.entry();
  if (entry == nullptr) {
    throw runtimeError("plug-in " + name + " exports neither VSTPluginMain nor main");
  }
  // Set just before the entry call, so that requests the plug-in makes before it returns its
  // descriptor still reach this host.
  hostInCreation = this;
  instance = hosting::PluginInstance(entry(&PluginHost::answerPlugin));
  // Cleared at once when the start fails. After a success it stays set until the destructor, which
  // clears it only if it still points here.
  if (!instance || instance->magicWord != descriptorMagicWord) {
    hostInCreation = nullptr;  // this host is not going to exist
  }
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
  // From here answerPlugin finds the host through the descriptor. open is dispatched only
  // afterwards, so requests made during open carry the userPointer.
  instance->userPointer = this;
  instance.dispatch(opcode::open);
}

PluginHost::~PluginHost() {
  // The "closing" stage is entered before suspend and close so that a crash in either is tied to
  // this plug-in. suspend runs only when a resume was left unmatched.
  enterPluginStage(path().string(), "closing");
  if (instance && resumed) {
    suspend();
  }
  instance.close();
  if (hostInCreation == this) {
    hostInCreation = nullptr;
  }
}

std::intptr_t PluginHost::answerPlugin(EffectDescriptor* descriptor, std::int32_t request,
                                       std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt) {
  // A null descriptor or an unset userPointer falls back to the host being created. With neither,
  // only the version request gets a nonzero answer.
  PluginHost* host = descriptor != nullptr && descriptor->userPointer != nullptr
                         ? static_cast<PluginHost*>(descriptor->userPointer)
                         : hostInCreation;
  if (host == nullptr) {
    return request == hostRequest::version ? hostVersion : 0;
  }
  const std::intptr_t reply = host->answer(request, index, value, ptr, opt);
  // The request is answered, and so counted, before it is logged, so the log sees counts starting
  // at 1.
  if (host->setting.verbose) {
    host->logRequest(request, index, value, ptr, opt, reply);
  }
  return reply;
}

std::intptr_t PluginHost::answer(std::int32_t request, std::int32_t /*index*/,
                                 std::intptr_t /*value*/, void* ptr, float /*opt*/) noexcept {
  // A request number outside the counted kinds goes into the last slot. This includes negative
  // numbers, which the cast turns into very large ones.
  ++requestCounts[static_cast<std::size_t>(request) < requestKinds
                      ? static_cast<std::size_t>(request)
                      : requestKinds - 1];
  switch (request) {
    case hostRequest::version: return hostVersion;
    // Gives out the address of the host's own time record, which the plug-in reads in place;
    // render moves its samplePosition forward.
    case hostRequest::timeInfo: return reinterpret_cast<std::intptr_t>(&transport.info);
    case hostRequest::ioChanged:
      // The counts and the delay are read from the descriptor whenever they are needed.
      ++ioChanges;
      return 1;
    case hostRequest::sampleRate: return static_cast<std::intptr_t>(setting.sampleRate);
    case hostRequest::blockSize: return setting.largestBlock;
    case hostRequest::vendorText:
    case hostRequest::productText:
      // With no buffer to fill, the answer is 0 and nothing is written.
      if (ptr == nullptr) {
        return 0;
      }
      std::strcpy(static_cast<char*>(ptr),
                  request == hostRequest::vendorText ? vendorText : productText);
      return 1;
    case hostRequest::vendorVersion: return vendorVersion;
    case hostRequest::capability:
      return ptr != nullptr && supportsCapability(static_cast<const char*>(ptr)) ? 1 : 0;
    default: return 0;
  }
}

void PluginHost::logRequest(std::int32_t request, std::int32_t index, std::intptr_t value,
                            const void* ptr, float opt, std::intptr_t reply) noexcept {
  // Picks the same slot that answer has just counted.
  const std::size_t kind = static_cast<std::size_t>(request) < requestKinds
                               ? static_cast<std::size_t>(request)
                               : requestKinds - 1;
  // With a limit of 3, requests 1 to 3 are printed, the third adding "further ones are counted";
  // from the fourth on only the count grows, and printRequestTotals reports it.
  if (requestCounts[kind] > requestsLoggedInFull(kind)) {
    return;
  }
  char argument[96] = "";
  if (request == hostRequest::capability && ptr != nullptr) {
    // A capability word is cut to 64 characters in the log.
    std::snprintf(argument, sizeof argument, " \"%.64s\"", static_cast<const char*>(ptr));
  } else if (index != 0 || value != 0 || opt != 0.0f) {
    std::snprintf(argument, sizeof argument, " (index %d, value %ld, opt %g)", index,
                  static_cast<long>(value), static_cast<double>(opt));
  }
  char answerText[96];
  // A text reply is printed only when it was answered, since ptr then holds the text just copied.
  if ((request == hostRequest::vendorText || request == hostRequest::productText) && reply != 0) {
    std::snprintf(answerText, sizeof answerText, "\"%s\"", static_cast<const char*>(ptr));
  } else if (request == hostRequest::timeInfo) {
    std::snprintf(answerText, sizeof answerText, "the time record at sample %.0f",
                  transport.info.samplePosition);
  } else {
    std::snprintf(answerText, sizeof answerText, "%ld", static_cast<long>(reply));
  }
  std::fprintf(
      stderr, "vexal-render: plug-in asks %d (%s)%s: answered %s%s\n", request,
      requestName(request), argument, answerText,
      requestCounts[kind] == requestsLoggedInFull(kind) ? "; further ones are counted" : "");
}

void PluginHost::printRequestTotals() const {
  for (std::size_t kind = 0; kind < requestKinds; ++kind) {
    // Only kinds that went past their full-log limit are totalled; every request of the other
    // kinds has already been printed.
    if (requestCounts[kind] > requestsLoggedInFull(kind)) {
      std::fprintf(stderr, "vexal-render: plug-in asked %zu (%s) %lld times in all\n", kind,
                   requestName(static_cast<std::int32_t>(kind)),
                   static_cast<long long>(requestCounts[kind]));
    }
  }
}

std::string PluginHost::queryText(std::int32_t code, std::int32_t index) const {
  // Zeroed, with the last byte forced to NUL afterwards, so a plug-in that writes nothing gives ""
  // and an unterminated text is cut at 255 characters.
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
  // The vendor version is the dispatch reply itself, not a text.
  identity.vendorVersion = instance.dispatch(opcode::vendorVersion);
  identity.uniqueId = instance->effectId;
  identity.inputs = instance->inputCount;
  identity.outputs = instance->outputCount;
  identity.initialDelay = instance->initialDelaySamples;
  identity.rendersFloat = (instance->flagBits & effectFlag::floatRendering) != 0;
  identity.rendersDouble = rendersDouble();
  identity.instrument = isInstrument();
  identity.tailFrames = tailFrames();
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

std::vector<std::string> PluginHost::programNames() {
  std::vector<std::string> names;
  bool allAnswered = true;
  for (std::int32_t index = 0; index < instance->programCount; ++index) {
    char text[textBufferSize] = {};
    // The dispatch comes before && allAnswered, so every program is still asked after one of them
    // fails to answer.
    allAnswered = instance.dispatch(opcode::programNameAt, index, -1, text) != 0 && allAnswered;
    text[textBufferSize - 1] = '\0';
    names.emplace_back(text);
  }
  if (allAnswered || names.empty()) {
    return names;
  }
  // Plug-ins that do not name programs by index are asked program by program, then put back.
  const auto current = static_cast<std::int32_t>(instance.dispatch(opcode::currentProgram));
  for (std::int32_t index = 0; index < instance->programCount; ++index) {
    selectProgram(index);
    names[static_cast<std::size_t>(index)] = queryText(opcode::programName);
  }
  selectProgram(current);
  return names;
}

bool PluginHost::isInstrument() const noexcept {
  // A plug-in with no inputs counts as an instrument even when the flag is unset.
  return (instance->flagBits & effectFlag::instrument) != 0 || instance->inputCount <= 0;
}

bool PluginHost::rendersDouble() const noexcept {
  // The flag alone is not enough: the double render function must be present too.
  return (instance->flagBits & effectFlag::doubleRendering) != 0 &&
         instance->renderDoubleFn != nullptr;
}

std::int32_t PluginHost::tailFrames() const noexcept {
  const std::intptr_t frames = instance.dispatch(opcode::tailLength);
  // Replies of 0 or less, and those of 2^31 or more, give 0, so the tail always fits an int32.
  return frames > 0 && frames < (std::intptr_t{1} << 31) ? static_cast<std::int32_t>(frames) : 0;
}

void PluginHost::setParameter(std::int32_t index, float value) noexcept {
  instance.setParameter(index, value);
}

void PluginHost::selectProgram(std::int32_t index) noexcept {
  instance.dispatch(opcode::selectProgram, 0, index);
}

void PluginHost::resume() {
  enterPluginStage(path().string(), "rendering");
  // The sample rate and block size are set before resuming and before processStart. samplePosition
  // is reset so that each run's time record starts at sample 0.
  instance.dispatch(opcode::sampleRate, 0, 0, nullptr, setting.sampleRate);
  instance.dispatch(opcode::blockSize, 0, setting.largestBlock);
  transport.info.samplePosition = 0.0;
  instance.dispatch(opcode::suspendOrResume, 0, 1);
  instance.dispatch(opcode::processStart);
  resumed = true;
}

void PluginHost::suspend() {
  enterPluginStage(path().string(), "closing");
  // Runs the steps of resume in reverse: processStop first, then the suspend.
  instance.dispatch(opcode::processStop);
  instance.dispatch(opcode::suspendOrResume, 0, 0);
  resumed = false;
}

void PluginHost::render(float** inputs, float** outputs, std::int32_t frames) noexcept {
  instance.render(inputs, outputs, frames);
  // The position moves forward only after the call, so during the call the plug-in sees the
  // block's first frame; for example, after blocks of 512 and 512 frames the next block starts at
  // 1024.
  transport.info.samplePosition += frames;
}

void PluginHost::render(double** inputs, double** outputs, std::int32_t frames) noexcept {
  instance.render(inputs, outputs, frames);
  // Advances the time record in the same way as the float render.
  transport.info.samplePosition += frames;
}

}  // namespace vexal
