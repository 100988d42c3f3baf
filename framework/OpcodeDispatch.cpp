// The two halves of opcode dispatch: BasicEffect serves opcodes 0 to 24, ExtendedEffect 25 to 79
// and hands everything else to the basic half. Each case forwards to one operation.
#include <cmath>

#include "framework/BasicEffect.h"
#include "framework/ExtendedEffect.h"

namespace vexal {
namespace {

std::intptr_t asResult(bool answer) { return answer ? 1 : 0; }

// The low 8 bits of opt truncated toward zero, in two's complement; NaN and infinities give 0.
std::uint8_t lowByteOfTruncated(float opt) {
  const double remainder = std::fmod(std::trunc(static_cast<double>(opt)), 256.0);
  if (std::isnan(remainder)) return 0;
  return static_cast<std::uint8_t>(remainder < 0.0 ? remainder + 256.0 : remainder);
}

// The key record lives for the duration of the editor's call only.
std::intptr_t forwardKey(bool (EffectEditor::*handler)(KeyPress&) noexcept, EffectEditor& editor,
                         std::int32_t index, std::intptr_t value, float opt) {
  KeyPress key{index, static_cast<std::uint8_t>(value & 0xFF), lowByteOfTruncated(opt)};
  return asResult((editor.*handler)(key));
}

char* asText(void* ptr) { return static_cast<char*>(ptr); }

}  // namespace

std::intptr_t BasicEffect::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                    void* ptr, float opt) noexcept {
  const auto narrow = [](std::intptr_t wide) { return static_cast<std::int32_t>(wide); };
  EffectEditor* editor = attachedEditor;
  switch (opcode) {
    case 0: onOpen(); return 0;
    case 1: onClose(); return 0;
    case 2: if (value < programTotal) selectProgram(narrow(value)); return 0;
    case 3: return currentProgram();
    // A text opcode with a null buffer does nothing and answers 0.
    case 4: if (ptr != nullptr) renameProgram(asText(ptr)); return 0;
    case 5: if (ptr != nullptr) copyProgramName(asText(ptr)); return 0;
    case 6: if (ptr != nullptr) copyParameterUnit(index, asText(ptr)); return 0;
    case 7: if (ptr != nullptr) copyParameterValueText(index, asText(ptr)); return 0;
    case 8: if (ptr != nullptr) copyParameterTitle(index, asText(ptr)); return 0;
    case 10: changeSampleRate(opt); return 0;
    case 11: changeBlockSize(narrow(value)); return 0;
    case 12: if (value == 0) onSuspend(); else onResume(); return 0;
    case 13: return editor != nullptr ? asResult(editor->editorBounds(ptr)) : 0;
    case 14: return editor != nullptr ? asResult(editor->editorOpen(ptr)) : 0;
    case 15: if (editor != nullptr) editor->editorClose(); return 0;
    case 19: if (editor != nullptr) editor->editorIdle(); return 0;
    case 22: return 0x4E764566;  // "NvEf"
    case 23: return saveStateBlob(static_cast<void**>(ptr), index != 0);
    case 24: return loadStateBlob(ptr, narrow(value), index != 0);
    default: return 0;
  }
}

std::intptr_t ExtendedEffect::dispatch(std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt) noexcept {
  const auto narrow = [](std::intptr_t wide) { return static_cast<std::int32_t>(wide); };
  const auto layout = [](std::intptr_t wide) { return reinterpret_cast<SpeakerLayout*>(wide); };
  EffectEditor* editor = attachedEditor;
  switch (opcode) {
    case 25: return receiveEvents(ptr);
    case 26: return asResult(isParameterAutomatable(index));
    case 27: return asResult(parseParameterText(index, asText(ptr)));
    case 29: return asResult(copyProgramNameAt(narrow(value), index, asText(ptr)));
    case 33: return asResult(copyInputPinProperties(index, ptr));
    case 34: return asResult(copyOutputPinProperties(index, ptr));
    case 35: return category();
    case 38: return asResult(offlineTaskNotice(ptr, narrow(value), index != 0));
    case 39: return asResult(offlineTaskPrepare(ptr, narrow(value)));
    case 40: return asResult(offlineTaskRun(ptr, narrow(value)));
    case 41: return asResult(renderVariableIo(ptr));
    case 42: return asResult(applySpeakerArrangement(layout(value), static_cast<SpeakerLayout*>(ptr)));
    case 44: return asResult(applyBypass(value != 0));
    case 45: return ptr != nullptr ? asResult(copyEffectName(asText(ptr))) : 0;
    case 47: return ptr != nullptr ? asResult(copyVendorText(asText(ptr))) : 0;
    case 48: return ptr != nullptr ? asResult(copyProductText(asText(ptr))) : 0;
    case 49: return vendorVersion();
    case 50: return vendorRequest(index, value, ptr, opt);
    case 51: return answerCapability(static_cast<const char*>(ptr));
    case 52: return tailLength();
    case 56: return asResult(describeParameter(index, ptr));
    case 58: return interfaceVersion();
    case 59:
      return editor != nullptr ? forwardKey(&EffectEditor::editorKeyDown, *editor, index, value, opt)
                               : 0;
    case 60:
      return editor != nullptr ? forwardKey(&EffectEditor::editorKeyUp, *editor, index, value, opt)
                               : 0;
    case 61: return editor != nullptr ? asResult(editor->editorKnobMode(narrow(value))) : 0;
    case 62: return copyMidiProgramName(index, ptr);
    case 63: return copyCurrentMidiProgram(index, ptr);
    case 64: return copyMidiProgramCategory(index, ptr);
    case 65: return asResult(midiProgramsChanged(index));
    case 66: return asResult(copyMidiKeyName(index, ptr));
    case 67: return asResult(beginProgramChange());
    case 68: return asResult(endProgramChange());
    case 69: return asResult(copySpeakerArrangement(reinterpret_cast<SpeakerLayout**>(value),
                                                    static_cast<SpeakerLayout**>(ptr)));
    case 70: return nextShellEffect(asText(ptr));
    case 71: return onProcessStart();
    case 72: return onProcessStop();
    case 73: return applyTotalSamples(narrow(value));
    case 74: return asResult(applyPanLaw(narrow(value), opt));
    case 75: return beginBankLoad(ptr);
    case 76: return beginProgramLoad(ptr);
    case 77: return asResult(applyProcessPrecision(narrow(value)));
    case 78: return midiInputChannelCount();
    case 79: return midiOutputChannelCount();
    default: return BasicEffect::dispatch(opcode, index, value, ptr, opt);
  }
}

}  // namespace vexal
