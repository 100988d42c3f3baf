// The class concrete effects derive from: answers opcodes 25 to 79, wraps every host service,
// keeps speaker layouts, and gives every further operation a default so that an effect overrides
// only what it needs. The operations stand grouped by area, each group under the thread that may
// call it.
#pragma once

#include <cstdint>

#include "framework/BasicEffect.h"
#include "framework/SpeakerLayout.h"

namespace vexal {

class ExtendedEffect : public BasicEffect {
 public:
  ExtendedEffect(HostCallback callback, std::int32_t programs, std::int32_t parameters) noexcept
      : BasicEffect(callback, programs, parameters) {}

  // --- Opcodes 25 to 79, then the basic half: any host thread ---
  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt) noexcept override;
  void onResume() noexcept override;  // asks the host for events when the effect takes them

  // --- Parameters and programs: any host thread ---
  virtual bool isParameterAutomatable(std::int32_t /*index*/) noexcept { return true; }
  virtual bool parseParameterText(std::int32_t, const char* /*text*/) noexcept { return false; }
  virtual bool describeParameter(std::int32_t, void* /*properties*/) noexcept { return false; }
  virtual bool copyProgramNameAt(std::int32_t, std::int32_t, char*) noexcept { return false; }
  virtual bool beginProgramChange() noexcept { return false; }
  virtual bool endProgramChange() noexcept { return false; }
  virtual std::int32_t beginBankLoad(void* /*bank*/) noexcept { return 0; }
  virtual std::int32_t beginProgramLoad(void* /*program*/) noexcept { return 0; }

  // --- Inputs, outputs and processing settings: any host thread ---
  virtual bool copyInputPinProperties(std::int32_t, void* /*properties*/) noexcept { return false; }
  virtual bool copyOutputPinProperties(std::int32_t, void* /*properties*/) noexcept {
    return false;
  }
  virtual bool applySpeakerArrangement(SpeakerLayout* /*inputs*/,
                                       SpeakerLayout* /*outputs*/) noexcept {
    return false;
  }
  // The one default that writes through its pointers: no layout on either side.
  virtual bool copySpeakerArrangement(SpeakerLayout** inputs, SpeakerLayout** outputs) noexcept {
    if (inputs == nullptr || outputs == nullptr) return false;
    *inputs = nullptr;
    *outputs = nullptr;
    return false;
  }
  virtual bool applyBypass(bool /*on*/) noexcept { return false; }
  virtual bool applyPanLaw(std::int32_t /*law*/, float /*gain*/) noexcept { return false; }
  virtual bool applyProcessPrecision(std::int32_t /*precision*/) noexcept { return false; }
  virtual std::int32_t applyTotalSamples(std::int32_t samples) noexcept { return samples; }
  virtual std::int32_t tailLength() noexcept { return 0; }
  virtual std::int32_t midiInputChannelCount() noexcept { return 0; }
  virtual std::int32_t midiOutputChannelCount() noexcept { return 0; }
  virtual void assignBlockSizeAndSampleRate(std::int32_t frames, float rate) noexcept {
    currentBlockSize = frames;
    currentSampleRate = rate;
  }

  // --- Events and processing: the audio thread for receiveEvents, any host thread otherwise ---
  virtual std::int32_t receiveEvents(void* /*events*/) noexcept { return 0; }
  virtual bool renderVariableIo(void* /*io*/) noexcept { return false; }
  virtual std::int32_t onProcessStart() noexcept { return 0; }
  virtual std::int32_t onProcessStop() noexcept { return 0; }

  // --- The effect's identity: any host thread ---
  virtual bool copyEffectName(char* /*text*/) noexcept { return false; }
  virtual bool copyVendorText(char* /*text*/) noexcept { return false; }
  virtual bool copyProductText(char* /*text*/) noexcept { return false; }
  virtual std::int32_t vendorVersion() noexcept { return 0; }
  virtual std::intptr_t vendorRequest(std::int32_t, std::intptr_t, void*, float) noexcept {
    return 0;
  }
  virtual std::int32_t answerCapability(const char* /*word*/) noexcept { return 0; }
  virtual std::int32_t interfaceVersion() noexcept { return 2400; }
  virtual std::int32_t category() noexcept {
    return (descriptorRecord.flagBits & effectFlag::instrument) != 0 ? 2 : 0;
  }
  virtual std::int32_t nextShellEffect(char* /*name*/) noexcept { return 0; }

  // --- MIDI programs: any host thread ---
  virtual std::int32_t copyMidiProgramName(std::int32_t, void* /*name*/) noexcept { return 0; }
  virtual std::int32_t copyCurrentMidiProgram(std::int32_t, void* /*name*/) noexcept { return -1; }
  virtual std::int32_t copyMidiProgramCategory(std::int32_t, void*) noexcept { return 0; }
  virtual bool midiProgramsChanged(std::int32_t /*channel*/) noexcept { return false; }
  virtual bool copyMidiKeyName(std::int32_t, void* /*keyName*/) noexcept { return false; }

  // --- Offline processing: any host thread ---
  virtual bool offlineTaskNotice(void*, std::int32_t, bool /*start*/) noexcept { return false; }
  virtual bool offlineTaskPrepare(void*, std::int32_t) noexcept { return false; }
  virtual bool offlineTaskRun(void*, std::int32_t) noexcept { return false; }
  virtual std::int32_t offlinePassCount() noexcept { return 0; }
  virtual std::int32_t offlineMetaPassCount() noexcept { return 0; }

  // --- Descriptor settings: construction, before a host holds the descriptor ---
  virtual void declareInstrument(bool on) noexcept { setFlag(effectFlag::instrument, on); }
  virtual void declareSilentWhenStopped(bool on) noexcept {
    setFlag(effectFlag::silentWhenStopped, on);
  }
  virtual void declareAsyncExtension(bool on) noexcept { setFlag(effectFlag::asyncExtension, on); }
  virtual void declareExtensionBuffer(bool on) noexcept {
    setFlag(effectFlag::extensionBuffer, on);
  }

  // --- Reserved for derived effects: the framework never calls them ---
  virtual std::int32_t reservedHook1() noexcept { return 1; }
  virtual bool reservedHook2(std::int32_t) noexcept { return false; }
  virtual void reservedHook3(std::int32_t, std::int32_t) noexcept {}
  virtual void reservedHook4(std::int32_t, std::int32_t) noexcept {}
  virtual std::int32_t reservedHook5() noexcept { return 0; }
  virtual std::int32_t reservedHook6() noexcept { return 0; }
  virtual bool reservedHook7(std::int32_t) noexcept { return false; }
  virtual std::int32_t reservedHook8() noexcept { return 0; }
  virtual bool reservedHook9(std::int32_t, std::int32_t) noexcept { return false; }
  virtual std::int32_t reservedHook10() noexcept { return 0; }
  virtual bool reservedHook11() noexcept { return false; }

  // --- Host services, by request number (HostServices.cpp): the calling thread ---
  virtual std::intptr_t requestEvents(std::int32_t value) noexcept;
  virtual TransportInfo* queryTimeInfo(std::int32_t filter) noexcept;
  virtual std::intptr_t hostTempoAt(std::int32_t position) noexcept;
  virtual std::intptr_t hostAutomatableCount() noexcept;
  virtual std::intptr_t hostParameterQuantization() noexcept;
  virtual bool notifyIoChanged() noexcept;
  virtual bool requestIdle() noexcept;
  virtual bool requestWindowSize(std::int32_t width, std::int32_t height) noexcept;
  virtual float refreshSampleRate() noexcept;
  virtual std::int32_t refreshBlockSize() noexcept;
  virtual std::intptr_t hostInputLatency() noexcept;
  virtual std::intptr_t hostOutputLatency() noexcept;
  virtual std::intptr_t hostPreviousEffect(std::int32_t unused) noexcept;
  virtual std::intptr_t hostNextEffect(std::int32_t unused) noexcept;
  virtual std::intptr_t hostReplaceOrAccumulate() noexcept;
  virtual std::intptr_t hostProcessLevel() noexcept;
  virtual std::intptr_t hostAutomationState() noexcept;
  virtual bool hostOfflineStart(void* files, std::int32_t audioFiles,
                                std::int32_t newFiles) noexcept;
  virtual bool hostOfflineRead(void* task, std::int32_t option, bool readSource) noexcept;
  virtual bool hostOfflineWrite(void* task, std::int32_t option) noexcept;
  virtual std::int32_t hostOfflineCurrentPass() noexcept;
  virtual std::int32_t hostOfflineCurrentMetaPass() noexcept;
  virtual std::intptr_t hostSetOutputSampleRate(float rate) noexcept;
  virtual std::intptr_t hostOutputArrangement() noexcept;
  virtual bool hostVendorText(char* text) noexcept;
  virtual bool hostProductText(char* text) noexcept;
  virtual std::intptr_t hostVendorVersion() noexcept;
  virtual std::intptr_t hostVendorRequest(std::int32_t index, std::intptr_t value, void* ptr,
                                          float opt) noexcept;
  virtual std::int32_t askHostCapability(const char* word) noexcept;
  virtual std::intptr_t hostLanguage() noexcept;
  virtual std::intptr_t hostOpenWindow(void* window) noexcept;
  virtual bool hostCloseWindow(void* window) noexcept;
  virtual std::intptr_t hostDirectory() noexcept;
  virtual bool requestDisplayRefresh() noexcept;
  virtual bool beginParameterGesture(std::int32_t index) noexcept;
  virtual bool endParameterGesture(std::int32_t index) noexcept;
  virtual bool openFileChooser(void* chooser) noexcept;
  virtual bool closeFileChooser(void* chooser) noexcept;
  virtual bool hostStateFilePath(void* path) noexcept;
  virtual std::intptr_t hostInputArrangement() noexcept;

  // --- Speaker layouts (SpeakerLayoutServices.cpp): any thread ---
  virtual bool reserveSpeakerLayout(SpeakerLayout** layout, std::int32_t channels) noexcept;
  virtual bool releaseSpeakerLayout(SpeakerLayout** layout) noexcept;
  virtual bool copySpeakerInfo(SpeakerInfo* destination, const SpeakerInfo* source) noexcept;
  virtual bool conformSpeakerLayout(SpeakerLayout** destination,
                                    const SpeakerLayout* source) noexcept;
};

}  // namespace vexal
