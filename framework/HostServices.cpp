// Every request the framework sends to its host: test that a callback exists, place the
// arguments, call once, convert the answer. Without a callback each returns its fixed fallback.

#include "framework/BasicEffect.h"
#include "framework/ExtendedEffect.h"
#include "framework/Opcodes.h"

namespace vexal {
namespace {

// Collapses a host answer to a truth value, so any non-zero answer, including a pointer or a
// count, reads as true.
bool isNonZero(std::intptr_t answer) { return answer != 0; }

}  // namespace

// Every host request goes through here with the descriptor's address, so the host can tell which
// instance is asking. With no callback every request answers 0, so each service's fallback is
// whatever it makes of 0.
std::intptr_t BasicEffect::callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                    void* ptr, float opt) noexcept {
  if (hostCallback == nullptr) return 0;
  return hostCallback(&descriptorRecord, opcode, index, value, ptr, opt);
}

// --- BasicEffect's services ---

void BasicEffect::applyParameterAndNotify(std::int32_t index, float value) noexcept {
  // The effect's own value changes first, so it holds even without a host. The host then hears of
  // it through the automate request, with the index in the index slot and the value in the float
  // slot.
  applyParameter(index, value);
  callHost(hostRequest::automate, index, 0, nullptr, value);
}

std::intptr_t BasicEffect::hostVersion() noexcept {
  const std::intptr_t answer = callHost(hostRequest::version);
  // A host that answers 0, or no host at all, counts as version 1.
  return answer != 0 ? answer : 1;
}

std::intptr_t BasicEffect::hostCurrentUniqueId() noexcept {
  return callHost(hostRequest::currentUniqueId);
}

void BasicEffect::hostIdle() noexcept { callHost(hostRequest::idle); }

// The host answers 0 for a connected pin; without a host every pin counts as connected.
bool BasicEffect::isInputPinConnected(std::int32_t pin) noexcept {
  return !hasHost() || callHost(hostRequest::pinConnected, pin, 0) == 0;
}

bool BasicEffect::isOutputPinConnected(std::int32_t pin) noexcept {
  // This is the same request as for inputs, with value 1 selecting the output side.
  return !hasHost() || callHost(hostRequest::pinConnected, pin, 1) == 0;
}

// --- ExtendedEffect's services, in the order of the request numbers ---

std::intptr_t ExtendedEffect::requestEvents(std::int32_t value) noexcept {
  // The value goes in the value slot; onResume passes 1.
  return callHost(hostRequest::wantEvents, 0, value);
}

TransportInfo* ExtendedEffect::queryTimeInfo(std::int32_t filter) noexcept {
  // The host answers with an address, which is read back as a transport record. Without a host, or
  // when the host answers 0, the result is null.
  return reinterpret_cast<TransportInfo*>(callHost(hostRequest::timeInfo, 0, filter));
}

std::intptr_t ExtendedEffect::hostTempoAt(std::int32_t position) noexcept {
  // The position travels in the value slot, with index left at 0.
  return callHost(hostRequest::tempoAt, 0, position);
}
std::intptr_t ExtendedEffect::hostAutomatableCount() noexcept {
  return callHost(hostRequest::automatableCount);
}
std::intptr_t ExtendedEffect::hostParameterQuantization() noexcept {
  return callHost(hostRequest::parameterQuantization);
}
bool ExtendedEffect::notifyIoChanged() noexcept {
  return isNonZero(callHost(hostRequest::ioChanged));
}
bool ExtendedEffect::requestIdle() noexcept { return isNonZero(callHost(hostRequest::needIdle)); }
bool ExtendedEffect::requestWindowSize(std::int32_t width, std::int32_t height) noexcept {
  // The width goes in the index slot and the height in the value slot.
  return isNonZero(callHost(hostRequest::windowSize, width, height));
}

// The refresh requests keep a positive answer; anything else leaves the stored value.
float ExtendedEffect::refreshSampleRate() noexcept {
  if (hasHost()) {
    // The answer is narrowed to 32 bits before the sign test. For example, an answer of 48000
    // stores 48000.0f, while 0 or a negative answer keeps the rate last set by
    // assignBlockSizeAndSampleRate or by an earlier refresh.
    const auto answer = static_cast<std::int32_t>(callHost(hostRequest::sampleRate));
    if (answer > 0) currentSampleRate = static_cast<float>(answer);
  }
  return currentSampleRate;
}

std::int32_t ExtendedEffect::refreshBlockSize() noexcept {
  if (hasHost()) {
    const auto answer = static_cast<std::int32_t>(callHost(hostRequest::blockSize));
    // The same rule as for the sample rate applies: an answer of 512 replaces the block size, and
    // 0 leaves it unchanged.
    if (answer > 0) currentBlockSize = answer;
  }
  return currentBlockSize;
}

std::intptr_t ExtendedEffect::hostInputLatency() noexcept {
  return callHost(hostRequest::inputLatency);
}
std::intptr_t ExtendedEffect::hostOutputLatency() noexcept {
  return callHost(hostRequest::outputLatency);
}
// The chain neighbours take an argument that the request does not carry.
std::intptr_t ExtendedEffect::hostPreviousEffect(std::int32_t) noexcept {
  return callHost(hostRequest::previousEffect);
}
std::intptr_t ExtendedEffect::hostNextEffect(std::int32_t) noexcept {
  return callHost(hostRequest::nextEffect);
}
std::intptr_t ExtendedEffect::hostReplaceOrAccumulate() noexcept {
  return callHost(hostRequest::replaceOrAccumulate);
}
std::intptr_t ExtendedEffect::hostProcessLevel() noexcept {
  return callHost(hostRequest::processLevel);
}
std::intptr_t ExtendedEffect::hostAutomationState() noexcept {
  return callHost(hostRequest::automationState);
}

// Offline requests place their arguments in reverse: pointer, value, index.
bool ExtendedEffect::hostOfflineStart(void* files, std::int32_t audioFiles,
                                      std::int32_t newFiles) noexcept {
  // For example, newFiles lands in the index slot, audioFiles in the value slot and the file list
  // in ptr.
  return isNonZero(callHost(hostRequest::offlineStart, newFiles, audioFiles, files));
}
bool ExtendedEffect::hostOfflineRead(void* task, std::int32_t option, bool readSource) noexcept {
  // readSource travels in the index slot as 1 or 0.
  return isNonZero(callHost(hostRequest::offlineRead, readSource ? 1 : 0, option, task));
}
bool ExtendedEffect::hostOfflineWrite(void* task, std::int32_t option) noexcept {
  return isNonZero(callHost(hostRequest::offlineWrite, 0, option, task));
}
std::int32_t ExtendedEffect::hostOfflineCurrentPass() noexcept {
  // Whatever number the host answers, the pass is reported only as 1 or 0, and the meta pass below
  // follows the same rule.
  return isNonZero(callHost(hostRequest::offlineCurrentPass)) ? 1 : 0;
}
std::int32_t ExtendedEffect::hostOfflineCurrentMetaPass() noexcept {
  return isNonZero(callHost(hostRequest::offlineCurrentMetaPass)) ? 1 : 0;
}

std::intptr_t ExtendedEffect::hostSetOutputSampleRate(float rate) noexcept {
  // The rate travels in the float slot, with every other slot zero.
  return callHost(hostRequest::setOutputSampleRate, 0, 0, nullptr, rate);
}
std::intptr_t ExtendedEffect::hostOutputArrangement() noexcept {
  return callHost(hostRequest::outputArrangement);
}
bool ExtendedEffect::hostVendorText(char* text) noexcept {
  return isNonZero(callHost(hostRequest::vendorText, 0, 0, text));
}
bool ExtendedEffect::hostProductText(char* text) noexcept {
  return isNonZero(callHost(hostRequest::productText, 0, 0, text));
}
std::intptr_t ExtendedEffect::hostVendorVersion() noexcept {
  return callHost(hostRequest::vendorVersion);
}
std::intptr_t ExtendedEffect::hostVendorRequest(std::int32_t index, std::intptr_t value, void* ptr,
                                                float opt) noexcept {
  return callHost(hostRequest::vendorRequest, index, value, ptr, opt);
}
std::int32_t ExtendedEffect::askHostCapability(const char* word) noexcept {
  // callHost takes a mutable pointer, so the constness is cast away for the call. The answer is
  // collapsed to 1 or 0.
  return isNonZero(callHost(hostRequest::capability, 0, 0, const_cast<char*>(word))) ? 1 : 0;
}
std::intptr_t ExtendedEffect::hostLanguage() noexcept { return callHost(hostRequest::language); }
std::intptr_t ExtendedEffect::hostOpenWindow(void* window) noexcept {
  return callHost(hostRequest::openWindow, 0, 0, window);
}
bool ExtendedEffect::hostCloseWindow(void* window) noexcept {
  return isNonZero(callHost(hostRequest::closeWindow, 0, 0, window));
}
std::intptr_t ExtendedEffect::hostDirectory() noexcept { return callHost(hostRequest::directory); }
bool ExtendedEffect::requestDisplayRefresh() noexcept {
  return isNonZero(callHost(hostRequest::updateDisplay));
}
bool ExtendedEffect::beginParameterGesture(std::int32_t index) noexcept {
  // The parameter index goes in the index slot. Begin and end are separate requests that bracket
  // one edit.
  return isNonZero(callHost(hostRequest::beginEdit, index));
}
bool ExtendedEffect::endParameterGesture(std::int32_t index) noexcept {
  return isNonZero(callHost(hostRequest::endEdit, index));
}

// These three are not sent at all with a null pointer.
bool ExtendedEffect::openFileChooser(void* chooser) noexcept {
  return chooser != nullptr && isNonZero(callHost(hostRequest::openFileChooser, 0, 0, chooser));
}
bool ExtendedEffect::closeFileChooser(void* chooser) noexcept {
  return chooser != nullptr && isNonZero(callHost(hostRequest::closeFileChooser, 0, 0, chooser));
}
bool ExtendedEffect::hostStateFilePath(void* path) noexcept {
  return path != nullptr && isNonZero(callHost(hostRequest::stateFilePath, 0, 0, path));
}

std::intptr_t ExtendedEffect::hostInputArrangement() noexcept {
  return callHost(hostRequest::inputArrangement);
}

// An instrument always takes events; any other effect only when it says it takes MIDI events.
void ExtendedEffect::onResume() noexcept {
  // The instrument test comes first, so answerCapability is asked only for other effects. Because
  // the default answerCapability answers 0, an effect that does not override it never requests
  // events here.
  if ((descriptorRecord.flagBits & effectFlag::instrument) != 0 ||
      answerCapability("receiveVstMidiEvent") == 1) {
    // This runs on every resume, so the request is repeated each time the host resumes the effect.
    requestEvents(1);
  }
}

}  // namespace vexal
