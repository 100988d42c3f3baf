// Every opcode sent through the record's dispatch function as a host sends it, against an effect
// that writes down which operation was reached with which arguments and answers on command.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/ExtendedEffect.h"
#include "tests/framework/PlainEffect.h"

namespace vexal::test {
namespace {

// The arguments every row of the opcode table is sent with.
constexpr std::int32_t sentIndex = 3;
// Differs from sentIndex, so each expected call shows which argument reached which parameter:
// "selectProgram(7)" took the value and "copyParameterUnit(3,ptr)" took the index. Rows 42 and 69
// show "value" because argumentText names a pointer whose address equals 7 that way.
constexpr std::intptr_t sentValue = 7;
// 0.5 is exact in a float and prints as "0.5" through the stream in argumentText.
constexpr float sentOpt = 0.5f;
// The one pointer every row sends. argumentText prints its address as "ptr", so the expected text
// does not depend on where the buffer lies.
char sentBuffer[64];
// Above sentValue 7, so opcode 2 selects program 7 instead of ignoring it.
// ProgramSelectionIgnoresValuesAtOrAboveTheProgramCount shows values at or above the count are
// dropped.
constexpr std::int32_t programCount = 10;

// Outlives the effect, so that opcode 1 can be checked after it destroyed the object.
struct CallLog {
  // One text per reached operation, in order of arrival, ending with the destructor's "destroyed".
  std::vector<std::string> calls;
  // Counts entries into RecordingEffect::dispatch only, so one host call must leave exactly 1.
  int dispatchEntries = 0;
  // Returned by every flag() operation; the first test flips it per pass to see both 1 and 0 come
  // back.
  bool boolAnswer = true;
  // Returned by every number() operation; -77 and 123456 cannot be confused with 0, 1 or each
  // other.
  std::int32_t intAnswer = -77;
};

// The bool branch must come before the integer branch, or true would print through to_string as
// "1". Pointers become one of four words, so no address ever lands in the expected text.
template <typename T>
std::string argumentText(T argument) {
  if constexpr (std::is_same_v<T, bool>) {
    return argument ? "true" : "false";
  } else if constexpr (std::is_pointer_v<T>) {
    // Converting to const void* lets char*, void*, SpeakerLayout* and their double-pointer forms
    // all compare against the same two known addresses.
    const void* address = argument;
    if (address == nullptr) return "null";
    if (address == sentBuffer) return "ptr";
    if (reinterpret_cast<std::intptr_t>(address) == sentValue) return "value";
    return "other";
  } else if constexpr (std::is_floating_point_v<T>) {
    // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
    std::ostringstream text;
    text << argument;
    return text.str();
  } else {
    // Widening to long long prints int32_t and intptr_t arguments alike, negatives included.
    return std::to_string(static_cast<long long>(argument));
  }
}

// Each argument gets a leading comma, and the first comma is then dropped. For example,
// ("copyParameterUnit", 3, sentBuffer) builds ",3,ptr", which becomes "copyParameterUnit(3,ptr)".
template <typename... Arguments>
std::string callText(const char* operation, Arguments... arguments) {
  std::string list;
  ((list += "," + argumentText(arguments)), ...);
  // substr(1) on an empty string would throw out_of_range. The empty check keeps a call without
  // arguments as "onOpen()".
  return std::string(operation) + "(" + (list.empty() ? list : list.substr(1)) + ")";
}

// Overrides every operation that an opcode reaches.
class RecordingEffect final : public ExtendedEffect {
 public:
  // No host callback, programCount programs and 4 parameters. The log is held by reference and
  // must outlive the effect.
  explicit RecordingEffect(CallLog& callLog)
      : ExtendedEffect(nullptr, programCount, 4), log(callLog) {}
  // The last entry every row expects, whether the test deleted the effect or opcode 1 destroyed
  // it.
  ~RecordingEffect() override { log.calls.push_back("destroyed"); }

  // Counts, then forwards with a qualified call, which does not go back through the virtual table.
  // A count above 1 therefore means the framework's own handling re-entered the virtual dispatch.
  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt) noexcept override {
    ++log.dispatchEntries;
    return ExtendedEffect::dispatch(opcode, index, value, ptr, opt);
  }
  // Rendering is not exercised here; the override only makes the class concrete.
  void renderFloat(float**, float**, std::int32_t) noexcept override {}

  // The void operations only record their call; their opcodes answer 0 in the table.
  void onOpen() noexcept override { note("onOpen"); }
  void onClose() noexcept override { note("onClose"); }
  void onSuspend() noexcept override { note("onSuspend"); }
  void onResume() noexcept override { note("onResume"); }
  void changeSampleRate(float rate) noexcept override { note("changeSampleRate", rate); }
  void changeBlockSize(std::int32_t frames) noexcept override { note("changeBlockSize", frames); }
  // Operations built on number() give back log.intAnswer, which the table's raw rows expect
  // unchanged.
  std::int32_t currentProgram() noexcept override { return number("currentProgram"); }
  void selectProgram(std::int32_t program) noexcept override { note("selectProgram", program); }
  void renameProgram(const char* text) noexcept override { note("renameProgram", text); }
  void copyProgramName(char* text) noexcept override { note("copyProgramName", text); }
  void copyParameterUnit(std::int32_t index, char* text) noexcept override {
    note("copyParameterUnit", index, text);
  }
  void copyParameterValueText(std::int32_t index, char* text) noexcept override {
    note("copyParameterValueText", index, text);
  }
  void copyParameterTitle(std::int32_t index, char* text) noexcept override {
    note("copyParameterTitle", index, text);
  }
  // The flag in isPreset arrives through the integer index argument, so index 3 prints as "true".
  std::int32_t saveStateBlob(void** data, bool isPreset) noexcept override {
    return number("saveStateBlob", data, isPreset);
  }
  std::int32_t loadStateBlob(void* data, std::int32_t size, bool isPreset) noexcept override {
    return number("loadStateBlob", data, size, isPreset);
  }

  std::int32_t receiveEvents(void* events) noexcept override {
    return number("receiveEvents", events);
  }
  bool isParameterAutomatable(std::int32_t index) noexcept override {
    return flag("isParameterAutomatable", index);
  }
  bool parseParameterText(std::int32_t index, const char* text) noexcept override {
    return flag("parseParameterText", index, text);
  }
  bool copyProgramNameAt(std::int32_t category, std::int32_t index, char* text) noexcept override {
    return flag("copyProgramNameAt", category, index, text);
  }
  bool copyInputPinProperties(std::int32_t index, void* properties) noexcept override {
    return flag("copyInputPinProperties", index, properties);
  }
  bool copyOutputPinProperties(std::int32_t index, void* properties) noexcept override {
    return flag("copyOutputPinProperties", index, properties);
  }
  std::int32_t category() noexcept override { return number("category"); }
  bool offlineTaskNotice(void* files, std::int32_t count, bool start) noexcept override {
    return flag("offlineTaskNotice", files, count, start);
  }
  bool offlineTaskPrepare(void* tasks, std::int32_t count) noexcept override {
    return flag("offlineTaskPrepare", tasks, count);
  }
  bool offlineTaskRun(void* tasks, std::int32_t count) noexcept override {
    return flag("offlineTaskRun", tasks, count);
  }
  bool renderVariableIo(void* io) noexcept override { return flag("renderVariableIo", io); }
  bool applySpeakerArrangement(SpeakerLayout* inputs, SpeakerLayout* outputs) noexcept override {
    return flag("applySpeakerArrangement", inputs, outputs);
  }
  bool applyBypass(bool on) noexcept override { return flag("applyBypass", on); }
  bool copyEffectName(char* text) noexcept override { return flag("copyEffectName", text); }
  bool copyVendorText(char* text) noexcept override { return flag("copyVendorText", text); }
  bool copyProductText(char* text) noexcept override { return flag("copyProductText", text); }
  std::int32_t vendorVersion() noexcept override { return number("vendorVersion"); }
  // The only operation that receives all four dispatch arguments unchanged, as row 50's
  // "vendorRequest(3,7,ptr,0.5)" shows.
  std::intptr_t vendorRequest(std::int32_t index, std::intptr_t value, void* ptr,
                              float opt) noexcept override {
    return number("vendorRequest", index, value, ptr, opt);
  }
  std::int32_t answerCapability(const char* word) noexcept override {
    return number("answerCapability", word);
  }
  std::int32_t tailLength() noexcept override { return number("tailLength"); }
  bool describeParameter(std::int32_t index, void* properties) noexcept override {
    return flag("describeParameter", index, properties);
  }
  std::int32_t interfaceVersion() noexcept override { return number("interfaceVersion"); }
  std::int32_t copyMidiProgramName(std::int32_t channel, void* name) noexcept override {
    return number("copyMidiProgramName", channel, name);
  }
  std::int32_t copyCurrentMidiProgram(std::int32_t channel, void* name) noexcept override {
    return number("copyCurrentMidiProgram", channel, name);
  }
  std::int32_t copyMidiProgramCategory(std::int32_t channel, void* category) noexcept override {
    return number("copyMidiProgramCategory", channel, category);
  }
  bool midiProgramsChanged(std::int32_t channel) noexcept override {
    return flag("midiProgramsChanged", channel);
  }
  bool copyMidiKeyName(std::int32_t channel, void* keyName) noexcept override {
    return flag("copyMidiKeyName", channel, keyName);
  }
  bool beginProgramChange() noexcept override { return flag("beginProgramChange"); }
  bool endProgramChange() noexcept override { return flag("endProgramChange"); }
  bool copySpeakerArrangement(SpeakerLayout** inputs, SpeakerLayout** outputs) noexcept override {
    return flag("copySpeakerArrangement", inputs, outputs);
  }
  std::int32_t nextShellEffect(char* name) noexcept override {
    return number("nextShellEffect", name);
  }
  std::int32_t onProcessStart() noexcept override { return number("onProcessStart"); }
  std::int32_t onProcessStop() noexcept override { return number("onProcessStop"); }
  std::int32_t applyTotalSamples(std::int32_t samples) noexcept override {
    return number("applyTotalSamples", samples);
  }
  bool applyPanLaw(std::int32_t law, float gain) noexcept override {
    return flag("applyPanLaw", law, gain);
  }
  std::int32_t beginBankLoad(void* bank) noexcept override { return number("beginBankLoad", bank); }
  std::int32_t beginProgramLoad(void* program) noexcept override {
    return number("beginProgramLoad", program);
  }
  bool applyProcessPrecision(std::int32_t precision) noexcept override {
    return flag("applyProcessPrecision", precision);
  }
  std::int32_t midiInputChannelCount() noexcept override { return number("midiInputChannelCount"); }
  std::int32_t midiOutputChannelCount() noexcept override {
    return number("midiOutputChannelCount");
  }

 private:
  // Formats through callText, so each operation's text matches the table's spelling.
  template <typename... Arguments>
  void note(const char* operation, Arguments... arguments) {
    log.calls.push_back(callText(operation, arguments...));
  }
  // Records the call, then answers with the scripted bool; the dispatch must turn it into 1 or 0.
  template <typename... Arguments>
  bool flag(const char* operation, Arguments... arguments) {
    note(operation, arguments...);
    return log.boolAnswer;
  }
  // Records the call, then answers with the scripted integer; the dispatch must pass it on as is.
  template <typename... Arguments>
  std::int32_t number(const char* operation, Arguments... arguments) {
    note(operation, arguments...);
    return log.intAnswer;
  }

  // A reference, so entries written by the destructor stay readable after the effect is gone.
  CallLog& log;
};

// How an opcode forms its answer.
enum class Answer { zero, raw, boolean, identify, closed };

// One row of the table: the opcode, the single call it should produce, and how its return value is
// formed.
struct OpcodeCase {
  std::int32_t opcode;
  const char* expectedCall;  // empty: no operation is reached
  // Checked through expectedAnswer against the log the row ran with.
  Answer answer;
};

// Covers every opcode from 0 through 80, then 100, -1, INT32_MIN and INT32_MAX, which must reach
// nothing and answer 0. Row 29 shows the value used as category and the index as position; row 38
// takes its count from the value and its start flag from the index.
const OpcodeCase opcodeTable[] = {
    {0, "onOpen()", Answer::zero},
    {1, "onClose()", Answer::closed},
    {2, "selectProgram(7)", Answer::zero},
    {3, "currentProgram()", Answer::raw},
    {4, "renameProgram(ptr)", Answer::zero},
    {5, "copyProgramName(ptr)", Answer::zero},
    {6, "copyParameterUnit(3,ptr)", Answer::zero},
    {7, "copyParameterValueText(3,ptr)", Answer::zero},
    {8, "copyParameterTitle(3,ptr)", Answer::zero},
    {9, "", Answer::zero},
    {10, "changeSampleRate(0.5)", Answer::zero},
    {11, "changeBlockSize(7)", Answer::zero},
    {12, "onResume()", Answer::zero},
    {13, "", Answer::zero},  // editor opcodes without an editor
    {14, "", Answer::zero},
    {15, "", Answer::zero},
    {16, "", Answer::zero},
    {17, "", Answer::zero},
    {18, "", Answer::zero},
    {19, "", Answer::zero},
    {20, "", Answer::zero},
    {21, "", Answer::zero},
    {22, "", Answer::identify},
    {23, "saveStateBlob(ptr,true)", Answer::raw},
    {24, "loadStateBlob(ptr,7,true)", Answer::raw},
    {25, "receiveEvents(ptr)", Answer::raw},
    {26, "isParameterAutomatable(3)", Answer::boolean},
    {27, "parseParameterText(3,ptr)", Answer::boolean},
    {28, "", Answer::zero},
    {29, "copyProgramNameAt(7,3,ptr)", Answer::boolean},
    {30, "", Answer::zero},
    {31, "", Answer::zero},
    {32, "", Answer::zero},
    {33, "copyInputPinProperties(3,ptr)", Answer::boolean},
    {34, "copyOutputPinProperties(3,ptr)", Answer::boolean},
    {35, "category()", Answer::raw},
    {36, "", Answer::zero},
    {37, "", Answer::zero},
    {38, "offlineTaskNotice(ptr,7,true)", Answer::boolean},
    {39, "offlineTaskPrepare(ptr,7)", Answer::boolean},
    {40, "offlineTaskRun(ptr,7)", Answer::boolean},
    {41, "renderVariableIo(ptr)", Answer::boolean},
    {42, "applySpeakerArrangement(value,ptr)", Answer::boolean},
    {43, "", Answer::zero},
    {44, "applyBypass(true)", Answer::boolean},
    {45, "copyEffectName(ptr)", Answer::boolean},
    {46, "", Answer::zero},
    {47, "copyVendorText(ptr)", Answer::boolean},
    {48, "copyProductText(ptr)", Answer::boolean},
    {49, "vendorVersion()", Answer::raw},
    {50, "vendorRequest(3,7,ptr,0.5)", Answer::raw},
    {51, "answerCapability(ptr)", Answer::raw},
    {52, "tailLength()", Answer::raw},
    {53, "", Answer::zero},
    {54, "", Answer::zero},
    {55, "", Answer::zero},
    {56, "describeParameter(3,ptr)", Answer::boolean},
    {57, "", Answer::zero},
    {58, "interfaceVersion()", Answer::raw},
    {59, "", Answer::zero},
    {60, "", Answer::zero},
    {61, "", Answer::zero},
    {62, "copyMidiProgramName(3,ptr)", Answer::raw},
    {63, "copyCurrentMidiProgram(3,ptr)", Answer::raw},
    {64, "copyMidiProgramCategory(3,ptr)", Answer::raw},
    {65, "midiProgramsChanged(3)", Answer::boolean},
    {66, "copyMidiKeyName(3,ptr)", Answer::boolean},
    {67, "beginProgramChange()", Answer::boolean},
    {68, "endProgramChange()", Answer::boolean},
    {69, "copySpeakerArrangement(value,ptr)", Answer::boolean},
    {70, "nextShellEffect(ptr)", Answer::raw},
    {71, "onProcessStart()", Answer::raw},
    {72, "onProcessStop()", Answer::raw},
    {73, "applyTotalSamples(7)", Answer::raw},
    {74, "applyPanLaw(7,0.5)", Answer::boolean},
    {75, "beginBankLoad(ptr)", Answer::raw},
    {76, "beginProgramLoad(ptr)", Answer::raw},
    {77, "applyProcessPrecision(7)", Answer::boolean},
    {78, "midiInputChannelCount()", Answer::raw},
    {79, "midiOutputChannelCount()", Answer::raw},
    {80, "", Answer::zero},
    {100, "", Answer::zero},
    {-1, "", Answer::zero},
    {INT32_MIN, "", Answer::zero},
    {INT32_MAX, "", Answer::zero},
};

// For example, in the second pass a raw row expects 123456 and a boolean row expects 0. Only
// identify and closed answer constants independent of the scripted answers.
std::intptr_t expectedAnswer(Answer form, const CallLog& log) {
  switch (form) {
    case Answer::zero: return 0;
    case Answer::raw: return log.intAnswer;
    case Answer::boolean: return log.boolAnswer ? 1 : 0;
    case Answer::identify: return 0x4E764566;
    case Answer::closed: return 1;
  }
  return -1;
}

// Sends one opcode to a fresh effect through the record, as a host does; the effect is gone
// afterwards either way.
std::intptr_t sendToFreshEffect(CallLog& log, std::int32_t opcode, std::int32_t index,
                                std::intptr_t value, void* ptr, float opt) {
  // Made on the heap because opcode 1 ends with the effect destroyed, as the table's "onClose()"
  // followed by "destroyed" records.
  auto* effect = new RecordingEffect(log);
  EffectDescriptor* record = effect->descriptor();
  // Goes through the record's function pointer with the record itself as first argument, the path
  // a host takes, not a call on the object.
  const std::intptr_t answer = record->dispatchFn(record, opcode, index, value, ptr, opt);
  // After opcode 1 the object no longer exists, so deleting it here would destroy it a second
  // time.
  if (opcode != 1) delete effect;
  return answer;
}

TEST(FrameworkOpcodeDispatch, EveryOpcodeReachesItsOperationAndFormsItsAnswer) {
  // Two passes with opposite answers, so that a bool is seen both ways and a raw result is not
  // mistaken for a constant.
  for (const auto& [boolAnswer, intAnswer] : {std::pair{true, -77}, std::pair{false, 123456}}) {
    // Every row runs against its own new effect, so no opcode's state carries into the next row.
    for (const OpcodeCase& row : opcodeTable) {
      SCOPED_TRACE("opcode " + std::to_string(row.opcode) +
                   (boolAnswer ? ", answering true" : ", answering false"));
      // A fresh log per row, so calls and dispatchEntries hold only this row's effects.
      CallLog log;
      log.boolAnswer = boolAnswer;
      log.intAnswer = intAnswer;
      const std::intptr_t answer =
          sendToFreshEffect(log, row.opcode, sentIndex, sentValue, sentBuffer, sentOpt);

      std::vector<std::string> expectedCalls;
      // An empty expected text means no operation is reached, leaving "destroyed" as the only
      // entry.
      if (*row.expectedCall != '\0') expectedCalls.emplace_back(row.expectedCall);
      expectedCalls.emplace_back("destroyed");
      EXPECT_EQ(log.calls, expectedCalls);
      EXPECT_EQ(answer, expectedAnswer(row.answer, log));
      // The hand-over to the basic half is a direct call, not a second virtual dispatch.
      EXPECT_EQ(log.dispatchEntries, 1);
    }
  }
}

struct FlagArgumentCase {
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  const char* expectedCall;
};

// Opcodes 12 and 44 carry their flag in the value, and opcodes 23, 24 and 38 carry it in the
// index. Any nonzero number, including -1, -5 and INT32_MIN, must arrive as true.
TEST(FrameworkOpcodeDispatch, FlagsCarriedInIntegerArgumentsAreTrueWhenNonzero) {
  const FlagArgumentCase cases[] = {
      {12, 3, 0, "onSuspend()"},
      {12, 3, -1, "onResume()"},
      {12, 0, 1, "onResume()"},
      {44, 3, 0, "applyBypass(false)"},
      {44, 0, -2, "applyBypass(true)"},
      {23, 0, 7, "saveStateBlob(ptr,false)"},
      {23, -5, 7, "saveStateBlob(ptr,true)"},
      {24, 0, 7, "loadStateBlob(ptr,7,false)"},
      {24, 1, 7, "loadStateBlob(ptr,7,true)"},
      {38, 0, 7, "offlineTaskNotice(ptr,7,false)"},
      {38, INT32_MIN, 7, "offlineTaskNotice(ptr,7,true)"},
  };
  for (const FlagArgumentCase& row : cases) {
    SCOPED_TRACE("opcode " + std::to_string(row.opcode) + " index " + std::to_string(row.index) +
                 " value " + std::to_string(row.value));
    CallLog log;
    // The answer is not checked here; only the flag each operation received is.
    sendToFreshEffect(log, row.opcode, row.index, row.value, sentBuffer, sentOpt);
    const std::vector<std::string> expected = {row.expectedCall, "destroyed"};
    EXPECT_EQ(log.calls, expected);
  }
}

// A null text pointer for these opcodes must answer 0 and record no call, even though the
// operations would answer true or -77.
TEST(FrameworkOpcodeDispatch, NullTextFromTheHostReachesNoOperation) {
  for (std::int32_t opcode : {4, 5, 6, 7, 8, 45, 47, 48}) {
    SCOPED_TRACE("opcode " + std::to_string(opcode));
    CallLog log;  // the operations would answer true and -77
    EXPECT_EQ(sendToFreshEffect(log, opcode, sentIndex, sentValue, nullptr, sentOpt), 0);
    EXPECT_EQ(log.calls, std::vector<std::string>{"destroyed"});
  }
}

// With 4 programs, the trace runs: 4 ignored so 0 stays, 3 stored, 0 stored, 5 and INT32_MAX
// ignored, -2 stored (nothing checks below zero), 4 ignored so -2 stays, 1 stored.
TEST(FrameworkOpcodeDispatch, ProgramSelectionIgnoresValuesAtOrAboveTheProgramCount) {
  struct Step {
    std::intptr_t selected;
    std::int32_t currentAfter;
  };
  std::vector<Step> steps = {{4, 0},         {3, 3},   {0, 0},  {5, 0},
                             {INT32_MAX, 0}, {-2, -2}, {4, -2}, {1, 1}};
  // Only where intptr_t is 64 bits can the value exceed the 32-bit range.
  if constexpr (sizeof(std::intptr_t) == 8) {
    // Compared as the full signed value: 2^32 + 2 is far above the count, although its low
    // 32 bits read 2.
    steps.push_back({static_cast<std::intptr_t>((std::int64_t{1} << 32) + 2), 1});
  }
  // Four programs and two parameters, without a host callback.
  PlainEffect<> effect(nullptr, 4, 2);
  for (const Step& step : steps) {
    SCOPED_TRACE("select " + std::to_string(step.selected));
    // Opcode 2 answers 0 whether the selection was stored or ignored, so only opcode 3 reveals
    // which happened.
    EXPECT_EQ(effect.send(2, 0, step.selected), 0);
    EXPECT_EQ(effect.send(3), step.currentAfter);
  }
  // Called directly, selection stores any number.
  effect.selectProgram(9);
  EXPECT_EQ(effect.send(3), 9);
}

}  // namespace
}  // namespace vexal::test
