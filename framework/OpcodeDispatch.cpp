// The two halves of opcode dispatch: BasicEffect serves opcodes 0 to 24, ExtendedEffect 25 to 79
// and hands everything else to the basic half. Each case forwards to one operation.
#include <cmath>

#include "framework/BasicEffect.h"
#include "framework/ExtendedEffect.h"
#include "framework/Opcodes.h"

namespace vexal {
namespace {

// Maps an operation's success to the 1 or 0 that the host receives.
std::intptr_t asResult(bool answer) { return answer ? 1 : 0; }

// The low 8 bits of opt truncated toward zero, in two's complement; NaN and infinities give 0.
std::uint8_t lowByteOfTruncated(float opt) {
  // Truncation comes before the remainder. For example, -1.5 becomes -1, fmod keeps the sign as
  // -1, and adding 256 gives 255; 300.7 gives 44. An infinite opt makes fmod return NaN, which the
  // next line catches.
  const double remainder = std::fmod(std::trunc(static_cast<double>(opt)), 256.0);
  if (std::isnan(remainder)) return 0;
  return static_cast<std::uint8_t>(remainder < 0.0 ? remainder + 256.0 : remainder);
}

// The key record lives for the duration of the editor's call only; without an editor the answer
// is 0.
std::intptr_t forwardKey(EffectEditor* editor, bool (EffectEditor::*handler)(KeyPress&) noexcept,
                         std::int32_t index, std::intptr_t value, float opt) {
  if (editor == nullptr) return 0;
  // The character code is index, the virtual key is value's low byte (0x1A3 gives 0xA3), and the
  // modifier bits come from opt.
  KeyPress key{index, static_cast<std::uint8_t>(value & 0xFF), lowByteOfTruncated(opt)};
  // Calls the down or up handler chosen by the caller through a member pointer, so both key
  // opcodes share this path.
  return asResult((editor->*handler)(key));
}

// Text opcodes hand over their buffer as void*. This reinterprets it as a character buffer without
// checking it.
char* asText(void* ptr) { return static_cast<char*>(ptr); }

}  // namespace

std::intptr_t BasicEffect::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                    void* ptr, float opt) noexcept {
  // Truncates the pointer-sized value to 32 bits for the operations that take int32.
  const auto narrow = [](std::intptr_t wide) { return static_cast<std::int32_t>(wide); };
  // The editor is read once, so every editor case tests and uses the same pointer.
  EffectEditor* editor = attachedEditor;
  switch (opcode) {
    case opcode::open: onOpen(); return 0;
    case opcode::close: onClose(); return 0;
    case opcode::selectProgram:
      // A value at or above programTotal is dropped without a call, and the answer is 0 either
      // way.
      if (value < programTotal) selectProgram(narrow(value));
      return 0;
    case opcode::currentProgram: return currentProgram();
    // A text opcode with a null buffer does nothing and answers 0.
    case opcode::renameProgram:
      if (ptr != nullptr) renameProgram(asText(ptr));
      return 0;
    case opcode::programName:
      if (ptr != nullptr) copyProgramName(asText(ptr));
      return 0;
    case opcode::parameterUnit:
      if (ptr != nullptr) copyParameterUnit(index, asText(ptr));
      return 0;
    case opcode::parameterValueText:
      if (ptr != nullptr) copyParameterValueText(index, asText(ptr));
      return 0;
    case opcode::parameterTitle:
      if (ptr != nullptr) copyParameterTitle(index, asText(ptr));
      return 0;
    case opcode::sampleRate: changeSampleRate(opt); return 0;
    case opcode::blockSize: changeBlockSize(narrow(value)); return 0;
    case opcode::suspendOrResume:
      // Value 0 suspends and any other value resumes. For an ExtendedEffect, onResume may then ask
      // the host for events.
      if (value == 0) {
        onSuspend();
      } else {
        onResume();
      }
      return 0;
    case opcode::editorBounds: return editor != nullptr ? asResult(editor->editorBounds(ptr)) : 0;
    case opcode::editorOpen: return editor != nullptr ? asResult(editor->editorOpen(ptr)) : 0;
    case opcode::editorClose:
      if (editor != nullptr) editor->editorClose();
      return 0;
    case opcode::editorIdle:
      if (editor != nullptr) editor->editorIdle();
      return 0;
    case opcode::identify: return 0x4E764566;  // "NvEf"
    // A non-zero index becomes the bool flag, ptr is passed as a pointer-to-pointer, and the blob
    // operation's answer goes back to the host unchanged.
    case opcode::saveState: return saveStateBlob(static_cast<void**>(ptr), index != 0);
    // The value, narrowed, is passed alongside the same index flag.
    case opcode::loadState: return loadStateBlob(ptr, narrow(value), index != 0);
    // Any opcode that no case names answers 0.
    default: return 0;
  }
}

std::intptr_t ExtendedEffect::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* ptr, float opt) noexcept {
  const auto narrow = [](std::intptr_t wide) { return static_cast<std::int32_t>(wide); };
  // The inputs layout arrives as an address in value, so it is reinterpreted rather than cast.
  const auto layout = [](std::intptr_t wide) { return reinterpret_cast<SpeakerLayout*>(wide); };
  EffectEditor* editor = attachedEditor;
  switch (opcode) {
    // Numeric answers such as this one go back as the operation returns them, without collapsing
    // to 1 or 0.
    case opcode::incomingEvents: return receiveEvents(ptr);
    case opcode::parameterAutomatable: return asResult(isParameterAutomatable(index));
    // Unlike the name opcodes below, these pass ptr through unchanged, so an override sees null
    // whenever the host sends none.
    case opcode::parameterFromText: return asResult(parseParameterText(index, asText(ptr)));
    case opcode::programNameAt:
      // The program number comes from value and goes first; index goes second.
      return asResult(copyProgramNameAt(narrow(value), index, asText(ptr)));
    case opcode::inputPinProperties: return asResult(copyInputPinProperties(index, ptr));
    case opcode::outputPinProperties: return asResult(copyOutputPinProperties(index, ptr));
    case opcode::category: return category();
    case opcode::offlineNotice: return asResult(offlineTaskNotice(ptr, narrow(value), index != 0));
    case opcode::offlinePrepare: return asResult(offlineTaskPrepare(ptr, narrow(value)));
    case opcode::offlineRun: return asResult(offlineTaskRun(ptr, narrow(value)));
    case opcode::variableIo: return asResult(renderVariableIo(ptr));
    case opcode::setSpeakerArrangement:
      // value carries the inputs layout and ptr carries the outputs layout.
      return asResult(applySpeakerArrangement(layout(value), static_cast<SpeakerLayout*>(ptr)));
    case opcode::bypass: return asResult(applyBypass(value != 0));
    case opcode::effectName: return ptr != nullptr ? asResult(copyEffectName(asText(ptr))) : 0;
    case opcode::vendorText: return ptr != nullptr ? asResult(copyVendorText(asText(ptr))) : 0;
    case opcode::productText: return ptr != nullptr ? asResult(copyProductText(asText(ptr))) : 0;
    case opcode::vendorVersion: return vendorVersion();
    case opcode::vendorRequest: return vendorRequest(index, value, ptr, opt);
    case opcode::capability: return answerCapability(static_cast<const char*>(ptr));
    case opcode::tailLength: return tailLength();
    case opcode::parameterDescription: return asResult(describeParameter(index, ptr));
    case opcode::interfaceVersion: return interfaceVersion();
    case opcode::editorKeyDown:
      return forwardKey(editor, &EffectEditor::editorKeyDown, index, value, opt);
    case opcode::editorKeyUp:
      return forwardKey(editor, &EffectEditor::editorKeyUp, index, value, opt);
    case opcode::editorKnobMode:
      return editor != nullptr ? asResult(editor->editorKnobMode(narrow(value))) : 0;
    case opcode::midiProgramName: return copyMidiProgramName(index, ptr);
    case opcode::currentMidiProgram: return copyCurrentMidiProgram(index, ptr);
    case opcode::midiProgramCategory: return copyMidiProgramCategory(index, ptr);
    case opcode::midiProgramsChanged: return asResult(midiProgramsChanged(index));
    case opcode::midiKeyName: return asResult(copyMidiKeyName(index, ptr));
    case opcode::beginProgramChange: return asResult(beginProgramChange());
    case opcode::endProgramChange: return asResult(endProgramChange());
    case opcode::getSpeakerArrangement:
      // value carries the address of the inputs pointer slot and ptr carries that of the outputs
      // slot. The default copySpeakerArrangement writes null into both when both are given.
      return asResult(copySpeakerArrangement(reinterpret_cast<SpeakerLayout**>(value),
                                             static_cast<SpeakerLayout**>(ptr)));
    case opcode::nextShellEffect: return nextShellEffect(asText(ptr));
    case opcode::processStart: return onProcessStart();
    case opcode::processStop: return onProcessStop();
    case opcode::totalSamples: return applyTotalSamples(narrow(value));
    // The law comes from value and the gain from the float slot.
    case opcode::panLaw: return asResult(applyPanLaw(narrow(value), opt));
    case opcode::beginBankLoad: return beginBankLoad(ptr);
    case opcode::beginProgramLoad: return beginProgramLoad(ptr);
    case opcode::processPrecision: return asResult(applyProcessPrecision(narrow(value)));
    case opcode::midiInputChannels: return midiInputChannelCount();
    case opcode::midiOutputChannels: return midiOutputChannelCount();
    // Opcodes 0 to 24, and any number this switch does not name, fall through to the basic half.
    default: return BasicEffect::dispatch(opcode, index, value, ptr, opt);
  }
}

}  // namespace vexal
