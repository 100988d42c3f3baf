// The class concrete effects derive from: answers opcodes 25 to 79, wraps every host service,
// keeps speaker layouts, and gives every further operation a default so that an effect overrides
// only what it needs.
#pragma once

#include <cstdint>

#include "framework/BasicEffect.h"
#include "framework/SpeakerLayout.h"

namespace vexal {

class ExtendedEffect : public BasicEffect {
 public:
  ExtendedEffect(HostCallback callback, std::int32_t programs, std::int32_t parameters) noexcept
      : BasicEffect(callback, programs, parameters) {}

  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt) noexcept override;
  void onResume() noexcept override;

  // The operations stand in the order of the effect's operation table. Those marked "host" are
  // one request each to the host (HostServices.cpp); they run on the thread that calls them.

  // --- Parameters and programs (any host thread) ---
  virtual bool isParameterAutomatable(std::int32_t /*index*/) noexcept { return true; }
  virtual bool parseParameterText(std::int32_t /*index*/, const char* /*text*/) noexcept {
    return false;
  }
  virtual bool describeParameter(std::int32_t /*index*/, void* /*properties*/) noexcept {
    return false;
  }
  virtual bool beginParameterGesture(std::int32_t index) noexcept;  // host
  virtual bool endParameterGesture(std::int32_t index) noexcept;    // host
  virtual bool copyProgramNameAt(std::int32_t /*category*/, std::int32_t /*index*/,
                                 char* /*text*/) noexcept {
    return false;
  }
  virtual bool beginProgramChange() noexcept { return false; }
  virtual bool endProgramChange() noexcept { return false; }
  virtual std::int32_t beginBankLoad(void* /*bank*/) noexcept { return 0; }
  virtual std::int32_t beginProgramLoad(void* /*program*/) noexcept { return 0; }

  // --- Inputs, outputs and timing ---
  virtual bool notifyIoChanged() noexcept;             // host
  virtual float refreshSampleRate() noexcept;          // host
  virtual std::int32_t refreshBlockSize() noexcept;    // host
  virtual std::intptr_t hostInputLatency() noexcept;   // host
  virtual std::intptr_t hostOutputLatency() noexcept;  // host
  virtual bool copyInputPinProperties(std::int32_t /*index*/, void* /*properties*/) noexcept {
    return false;
  }
  virtual bool copyOutputPinProperties(std::int32_t /*index*/, void* /*properties*/) noexcept {
    return false;
  }
  virtual bool applySpeakerArrangement(SpeakerLayout* /*inputs*/,
                                       SpeakerLayout* /*outputs*/) noexcept {
    return false;
  }
  virtual bool copySpeakerArrangement(SpeakerLayout** inputs, SpeakerLayout** outputs) noexcept {
    if (inputs == nullptr || outputs == nullptr) return false;
    *inputs = nullptr;
    *outputs = nullptr;
    return false;
  }
  virtual bool applyBypass(bool /*on*/) noexcept { return false; }
  virtual bool applyPanLaw(std::int32_t /*law*/, float /*gain*/) noexcept { return false; }
  virtual bool applyProcessPrecision(std::int32_t /*precision*/) noexcept { return false; }
  virtual std::int32_t midiInputChannelCount() noexcept { return 0; }
  virtual std::int32_t midiOutputChannelCount() noexcept { return 0; }
  virtual TransportInfo* queryTimeInfo(std::int32_t filter) noexcept;  // host
  virtual std::intptr_t hostProcessLevel() noexcept;                  // host
  virtual std::intptr_t hostAutomationState() noexcept;               // host

  // --- Events and processing (audio thread for receiveEvents) ---
  virtual std::int32_t receiveEvents(void* /*events*/) noexcept { return 0; }
  virtual std::int32_t onProcessStart() noexcept { return 0; }
  virtual std::int32_t onProcessStop() noexcept { return 0; }
  virtual bool renderVariableIo(void* /*io*/) noexcept { return false; }
  virtual std::int32_t applyTotalSamples(std::int32_t samples) noexcept { return samples; }

  // --- The host's identity ---
  virtual bool hostVendorText(char* text) noexcept;                                 // host
  virtual bool hostProductText(char* text) noexcept;                                // host
  virtual std::intptr_t hostVendorVersion() noexcept;                               // host
  virtual std::intptr_t hostVendorRequest(std::int32_t index, std::intptr_t value, void* ptr,
                                          float opt) noexcept;                      // host
  virtual std::int32_t askHostCapability(const char* word) noexcept;                // host
  virtual std::intptr_t hostLanguage() noexcept;                                    // host
  virtual void declareInstrument(bool on) noexcept { setFlag(effectFlag::instrument, on); }
  virtual void declareSilentWhenStopped(bool on) noexcept {
    setFlag(effectFlag::silentWhenStopped, on);
  }
  virtual std::int32_t tailLength() noexcept { return 0; }
  virtual std::intptr_t hostDirectory() noexcept;  // host

  // --- The effect's identity ---
  virtual bool copyEffectName(char* /*text*/) noexcept { return false; }
  virtual bool copyVendorText(char* /*text*/) noexcept { return false; }
  virtual bool copyProductText(char* /*text*/) noexcept { return false; }
  virtual std::int32_t vendorVersion() noexcept { return 0; }
  virtual std::intptr_t vendorRequest(std::int32_t /*index*/, std::intptr_t /*value*/,
                                      void* /*ptr*/, float /*opt*/) noexcept {
    return 0;
  }
  virtual std::int32_t answerCapability(const char* /*word*/) noexcept { return 0; }
  virtual std::int32_t interfaceVersion() noexcept { return 2400; }
  virtual std::int32_t category() noexcept {
    return (descriptorRecord.flagBits & effectFlag::instrument) != 0 ? 2 : 0;
  }

  // --- MIDI programs ---
  virtual std::int32_t copyMidiProgramName(std::int32_t /*channel*/, void* /*name*/) noexcept {
    return 0;
  }
  virtual std::int32_t copyCurrentMidiProgram(std::int32_t /*channel*/, void* /*name*/) noexcept {
    return -1;
  }
  virtual std::int32_t copyMidiProgramCategory(std::int32_t /*channel*/,
                                               void* /*category*/) noexcept {
    return 0;
  }
  virtual bool midiProgramsChanged(std::int32_t /*channel*/) noexcept { return false; }
  virtual bool copyMidiKeyName(std::int32_t /*channel*/, void* /*keyName*/) noexcept {
    return false;
  }

  // --- Editor window and files ---
  virtual bool requestDisplayRefresh() noexcept;                                 // host
  virtual bool requestWindowSize(std::int32_t width, std::int32_t height) noexcept;  // host
  virtual bool openFileChooser(void* chooser) noexcept;                          // host
  virtual bool closeFileChooser(void* chooser) noexcept;                         // host
  virtual std::int32_t nextShellEffect(char* /*name*/) noexcept { return 0; }

  // --- Speaker layouts (any thread; see SpeakerLayoutServices.cpp) ---
  virtual bool reserveSpeakerLayout(SpeakerLayout** layout, std::int32_t channels) noexcept;
  virtual bool releaseSpeakerLayout(SpeakerLayout** layout) noexcept;
  virtual bool copySpeakerInfo(SpeakerInfo* destination, const SpeakerInfo* source) noexcept;
  virtual bool conformSpeakerLayout(SpeakerLayout** destination,
                                    const SpeakerLayout* source) noexcept;

  // --- Offline processing ---
  virtual bool hostOfflineRead(void* task, std::int32_t option, bool readSource) noexcept;  // host
  virtual bool hostOfflineWrite(void* task, std::int32_t option) noexcept;                   // host
  virtual bool hostOfflineStart(void* files, std::int32_t audioFiles,
                                std::int32_t newFiles) noexcept;                             // host
  virtual std::int32_t hostOfflineCurrentPass() noexcept;                                   // host
  virtual std::int32_t hostOfflineCurrentMetaPass() noexcept;                               // host
  virtual bool offlineTaskNotice(void* /*files*/, std::int32_t /*count*/,
                                 bool /*start*/) noexcept {
    return false;
  }
  virtual bool offlineTaskPrepare(void* /*tasks*/, std::int32_t /*count*/) noexcept {
    return false;
  }
  virtual bool offlineTaskRun(void* /*tasks*/, std::int32_t /*count*/) noexcept { return false; }
  virtual std::int32_t offlinePassCount() noexcept { return 0; }
  virtual std::int32_t offlineMetaPassCount() noexcept { return 0; }

  // --- Further host requests ---
  virtual std::intptr_t requestEvents(std::int32_t value) noexcept;    // host
  virtual std::intptr_t hostTempoAt(std::int32_t position) noexcept;   // host
  virtual std::intptr_t hostAutomatableCount() noexcept;               // host
  virtual std::intptr_t hostParameterQuantization() noexcept;          // host
  virtual std::int32_t reservedHook1() noexcept { return 1; }
  virtual bool reservedHook2(std::int32_t /*argument*/) noexcept { return false; }
  virtual bool requestIdle() noexcept;                                 // host
  virtual std::intptr_t hostPreviousEffect(std::int32_t unused) noexcept;  // host
  virtual std::intptr_t hostNextEffect(std::int32_t unused) noexcept;      // host
  virtual void reservedHook3(std::int32_t /*first*/, std::int32_t /*second*/) noexcept {}
  virtual void reservedHook4(std::int32_t /*first*/, std::int32_t /*second*/) noexcept {}
  virtual std::intptr_t hostReplaceOrAccumulate() noexcept;  // host
  virtual void declareAsyncExtension(bool on) noexcept { setFlag(effectFlag::asyncExtension, on); }
  virtual void declareExtensionBuffer(bool on) noexcept {
    setFlag(effectFlag::extensionBuffer, on);
  }
  virtual std::int32_t reservedHook5() noexcept { return 0; }
  virtual std::int32_t reservedHook6() noexcept { return 0; }
  virtual std::intptr_t hostSetOutputSampleRate(float rate) noexcept;  // host
  virtual std::intptr_t hostInputArrangement() noexcept;               // host
  virtual std::intptr_t hostOutputArrangement() noexcept;              // host
  virtual std::intptr_t hostOpenWindow(void* window) noexcept;         // host
  virtual bool hostCloseWindow(void* window) noexcept;                 // host
  virtual void assignBlockSizeAndSampleRate(std::int32_t frames, float rate) noexcept {
    currentBlockSize = frames;
    currentSampleRate = rate;
  }
  virtual bool reservedHook7(std::int32_t /*argument*/) noexcept { return false; }
  virtual std::int32_t reservedHook8() noexcept { return 0; }
  virtual bool reservedHook9(std::int32_t /*first*/, std::int32_t /*second*/) noexcept {
    return false;
  }
  virtual std::int32_t reservedHook10() noexcept { return 0; }
  virtual bool reservedHook11() noexcept { return false; }
  virtual bool hostStateFilePath(void* path) noexcept;  // host
};

}  // namespace vexal
