// The root of every effect: owns the descriptor record the host holds, turns each of its six
// function pointers into one virtual operation, routes opcodes 0 to 24 and gives every operation a
// harmless default. The operations stand grouped by area, each group under the thread that may
// call it; "host" marks an operation that is one request to the host.
#pragma once

#include <cstdint>

#include "framework/CHeapAllocated.h"
#include "framework/EffectDescriptor.h"
#include "framework/EffectEditor.h"

namespace vexal {

class BasicEffect : public CHeapAllocated {
 public:
  BasicEffect(HostCallback callback, std::int32_t programs, std::int32_t parameters) noexcept;
  BasicEffect(const BasicEffect&) = delete;
  BasicEffect& operator=(const BasicEffect&) = delete;
  virtual ~BasicEffect();

  // --- Opcodes and lifecycle: any host thread ---
  virtual std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                 void* ptr, float opt) noexcept;
  virtual void onOpen() noexcept {}
  virtual void onClose() noexcept {}
  virtual void onSuspend() noexcept {}
  virtual void onResume() noexcept {}
  virtual void changeSampleRate(float rate) noexcept { currentSampleRate = rate; }
  virtual void changeBlockSize(std::int32_t frames) noexcept { currentBlockSize = frames; }

  // --- Rendering: the host's audio thread ---
  virtual void renderFloat(float** inputs, float** outputs, std::int32_t frames) noexcept = 0;
  virtual void renderDouble(double** /*inputs*/, double** /*outputs*/,
                            std::int32_t /*frames*/) noexcept {}
  virtual void renderAccumulating(float** /*inputs*/, float** /*outputs*/,
                                  std::int32_t /*frames*/) noexcept {}

  // --- Parameters and programs: any host thread ---
  virtual void applyParameter(std::int32_t /*index*/, float /*value*/) noexcept {}
  virtual float readParameter(std::int32_t /*index*/) noexcept { return 0.0f; }
  virtual void applyParameterAndNotify(std::int32_t index, float value) noexcept;  // host
  virtual std::int32_t currentProgram() noexcept { return currentProgramIndex; }
  virtual void selectProgram(std::int32_t program) noexcept { currentProgramIndex = program; }
  virtual void renameProgram(const char* /*text*/) noexcept {}
  virtual void copyProgramName(char* text) noexcept { writeEmptyText(text); }
  virtual void copyParameterUnit(std::int32_t, char* text) noexcept { writeEmptyText(text); }
  virtual void copyParameterValueText(std::int32_t, char* text) noexcept { writeEmptyText(text); }
  virtual void copyParameterTitle(std::int32_t, char* text) noexcept { writeEmptyText(text); }
  virtual std::int32_t saveStateBlob(void** /*data*/, bool /*isPreset*/) noexcept { return 0; }
  virtual std::int32_t loadStateBlob(void*, std::int32_t, bool /*isPreset*/) noexcept { return 0; }

  // --- Descriptor settings: construction, before a host holds the descriptor ---
  virtual void assignUniqueId(std::int32_t id) noexcept { descriptorRecord.effectId = id; }
  virtual void assignInputCount(std::int32_t count) noexcept {
    descriptorRecord.inputCount = count;
  }
  virtual void assignOutputCount(std::int32_t count) noexcept {
    descriptorRecord.outputCount = count;
  }
  virtual void assignInitialDelay(std::int32_t samples) noexcept {
    descriptorRecord.initialDelaySamples = samples;
  }
  virtual void assignRealtimeQualities(std::int32_t qualities) noexcept {
    descriptorRecord.realtimeQualities = qualities;
  }
  virtual void assignOfflineQualities(std::int32_t qualities) noexcept {
    descriptorRecord.offlineQualities = qualities;
  }
  virtual void declareFloatRendering(bool on) noexcept { setFlag(effectFlag::floatRendering, on); }
  virtual void declareDoubleRendering(bool on) noexcept {
    setFlag(effectFlag::doubleRendering, on);
  }
  virtual void declareStateAsBlob(bool on) noexcept { setFlag(effectFlag::stateAsBlob, on); }
  virtual void declareMeter(bool on) noexcept { setFlag(effectFlag::meter, on); }
  virtual void declareClipping(bool on) noexcept { setFlag(effectFlag::clipping, on); }
  virtual void declareMonoCapable(bool on) noexcept { setFlag(effectFlag::monoCapable, on); }

  // --- Accessors: any thread ---
  virtual EffectEditor* editorObject() noexcept { return attachedEditor; }
  virtual EffectDescriptor* descriptor() noexcept { return &descriptorRecord; }
  virtual float readSampleRate() noexcept { return currentSampleRate; }
  virtual std::int32_t readBlockSize() noexcept { return currentBlockSize; }
  virtual float meterLevel() noexcept { return 0.0f; }

  // --- Host services, one request each (HostServices.cpp): the calling thread ---
  virtual std::intptr_t hostVersion() noexcept;
  virtual std::intptr_t hostCurrentUniqueId() noexcept;
  virtual void hostIdle() noexcept;
  virtual bool isInputPinConnected(std::int32_t pin) noexcept;
  virtual bool isOutputPinConnected(std::int32_t pin) noexcept;

  // --- Value texts (ValueText.cpp): any thread ---
  virtual void formatDecibels(float gain, char* text, std::int32_t maxLength) noexcept;
  virtual void formatHertz(float samples, char* text, std::int32_t maxLength) noexcept;
  virtual void formatMilliseconds(float samples, char* text, std::int32_t maxLength) noexcept;
  virtual void formatFloat(float value, char* text, std::int32_t maxLength) noexcept;
  virtual void formatInteger(std::int32_t value, char* text, std::int32_t maxLength) noexcept;

 protected:
  // One call to the host with the six arguments placed; 0 when there is no callback.
  std::intptr_t callHost(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) noexcept;
  bool hasHost() const noexcept { return hostCallback != nullptr; }
  void setFlag(std::int32_t bit, bool on) noexcept;
  static void writeEmptyText(char* text) noexcept {
    if (text != nullptr) text[0] = '\0';
  }

  HostCallback hostCallback;
  EffectEditor* attachedEditor = nullptr;
  float currentSampleRate = 44100.0f;
  std::int32_t currentBlockSize = 1024;
  std::int32_t programTotal;
  std::int32_t parameterTotal;
  std::int32_t currentProgramIndex = 0;
  EffectDescriptor descriptorRecord;

 private:
  static BasicEffect* from(EffectDescriptor* descriptor) noexcept;
  static std::intptr_t dispatchEntry(EffectDescriptor* descriptor, std::int32_t opcode,
                                     std::int32_t index, std::intptr_t value, void* ptr,
                                     float opt) noexcept;
  static void accumulateEntry(EffectDescriptor* descriptor, float** inputs, float** outputs,
                              std::int32_t frames) noexcept;
  static void setParameterEntry(EffectDescriptor* descriptor, std::int32_t index,
                                float value) noexcept;
  static float getParameterEntry(EffectDescriptor* descriptor, std::int32_t index) noexcept;
  static void renderFloatEntry(EffectDescriptor* descriptor, float** inputs, float** outputs,
                               std::int32_t frames) noexcept;
  static void renderDoubleEntry(EffectDescriptor* descriptor, double** inputs, double** outputs,
                                std::int32_t frames) noexcept;
};

}  // namespace vexal
