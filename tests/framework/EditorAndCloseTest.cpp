// The editor opcodes with and without an attached editor, the key record built for the editor,
// and opcode 1 ending the effect together with its editor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/EffectEditor.h"
#include "framework/ExtendedEffect.h"
#include "tests/framework/PlainEffect.h"

namespace vexal::test {
namespace {

// Shared by the editor and the effect in one test. calls holds every logged call in order. lastKey
// starts at values that no test case expects, so a key opcode that never reached the editor shows
// up as a mismatch. answer is what every bool editor method returns.
struct EditorLog {
  std::vector<std::string> calls;
  KeyPress lastKey{-12345, 0x5A, 0x5A};
  bool answer = true;
};

// Each override appends its call, with its arguments as text, to the shared log. The bool methods
// then return log.answer. The destructor logs too, so a test can see whether and when the effect
// deletes its editor.
class RecordingEditor final : public EffectEditor {
 public:
  explicit RecordingEditor(EditorLog& editorLog) : log(editorLog) {}
  ~RecordingEditor() override { log.calls.push_back("editor destroyed"); }

  // The tests send &sentinel as the pointer argument, so "editorBounds(ptr)" in the log shows that
  // the opcode passed its pointer through unchanged.
  bool editorBounds(void* rectangle) noexcept override {
    return answer("editorBounds(" + pointerText(rectangle) + ")");
  }
  bool editorOpen(void* window) noexcept override {
    return answer("editorOpen(" + pointerText(window) + ")");
  }
  void editorClose() noexcept override { log.calls.push_back("editorClose()"); }
  void editorIdle() noexcept override { log.calls.push_back("editorIdle()"); }
  // The key is stored before the call is logged, so the key-record test can check each field on
  // its own.
  bool editorKeyDown(KeyPress& key) noexcept override {
    log.lastKey = key;
    return answer("editorKeyDown(" + keyText(key) + ")");
  }
  bool editorKeyUp(KeyPress& key) noexcept override {
    log.lastKey = key;
    return answer("editorKeyUp(" + keyText(key) + ")");
  }
  bool editorKnobMode(std::int32_t mode) noexcept override {
    return answer("editorKnobMode(" + std::to_string(mode) + ")");
  }

  // Only its address is used, as a pointer that pointerText can recognise.
  static inline int sentinel = 0;

 private:
  bool answer(std::string call) {
    log.calls.push_back(std::move(call));
    return log.answer;
  }
  static std::string pointerText(void* ptr) {
    return ptr == nullptr ? "null" : ptr == &sentinel ? "ptr" : "other";
  }
  // Prints character code, virtual key and modifier bits, comma-separated; the key {65, 0xFF, 2}
  // prints as "65,255,2".
  static std::string keyText(const KeyPress& key) {
    return std::to_string(key.characterCode) + "," + std::to_string(key.virtualKey) + "," +
           std::to_string(key.modifierBits);
  }

  // A reference, so the log must outlive the editor. Each test declares the log before the effect,
  // which owns the editor, so the log is destroyed last.
  EditorLog& log;
};

// An effect that can hold an editor the way a derived effect would, and notes its own end.
class EditorHoldingEffect final : public PlainEffect<> {
 public:
  explicit EditorHoldingEffect(EditorLog& editorLog) : log(editorLog) {}
  ~EditorHoldingEffect() override { log.calls.push_back("effect destroyed"); }
  // Stores the raw pointer in the base's editor slot; editorObject() must hand back this same
  // pointer.
  void attach(EffectEditor* editor) { attachedEditor = editor; }
  void onClose() noexcept override { log.calls.push_back("onClose()"); }

 private:
  EditorLog& log;
};

struct EditorOpcodeCase {
  std::int32_t opcode;
  const char* expectedCall;
  bool boolAnswer;  // false: the opcode answers 0 whatever the editor says
};

enum class Editor { answeringTrue, answeringFalse, none };

// Runs every editor opcode against three setups: an editor answering true, one answering false,
// and no editor.
TEST(FrameworkEditorOpcodes, ReachTheAttachedEditorAndAnswerItsResultOrZeroWithoutOne) {
  const EditorOpcodeCase cases[] = {
      {13, "editorBounds(ptr)", true},       {14, "editorOpen(ptr)", true},
      {15, "editorClose()", false},          {19, "editorIdle()", false},
      {59, "editorKeyDown(65,255,2)", true}, {60, "editorKeyUp(65,255,2)", true},
      {61, "editorKnobMode(511)", true},
  };
  for (const EditorOpcodeCase& row : cases) {
    for (Editor attached : {Editor::answeringTrue, Editor::answeringFalse, Editor::none}) {
      SCOPED_TRACE("opcode " + std::to_string(row.opcode) + ", editor " +
                   std::to_string(static_cast<int>(attached)));
      EditorLog log;
      log.answer = attached == Editor::answeringTrue;
      EditorHoldingEffect effect(log);
      // A null editor checks that each opcode copes without one and logs nothing.
      RecordingEditor* editor = attached == Editor::none ? nullptr : new RecordingEditor(log);
      effect.attach(editor);
      EXPECT_EQ(effect.editorObject(), editor);
      // Sends index 65, value 0x1FF, the sentinel pointer and opt 2.9. Opcodes 13 and 14 get the
      // pointer, and 61 gets the value, 511. Opcodes 59 and 60 build the key 65, 0xFF, 2 from the
      // index, the low byte of the value and the truncated opt.
      const std::intptr_t answer =
          effect.send(row.opcode, 65, 0x1FF, &RecordingEditor::sentinel, 2.9f);
      // The result is 1 only when an editor exists, the opcode returns the editor's bool and that
      // bool is true. For example, opcode 15 with a true-answering editor still gives 0.
      EXPECT_EQ(answer, editor != nullptr && row.boolAnswer && log.answer ? 1 : 0);
      EXPECT_EQ(log.calls, editor != nullptr ? std::vector<std::string>{row.expectedCall}
                                             : std::vector<std::string>{});
    }
  }
}

struct KeyCase {
  std::int32_t index;
  std::intptr_t value;
  float opt;
  KeyPress expected;
};

TEST(FrameworkEditorOpcodes, KeyRecordTakesIndexAndTheLowBytesOfValueAndTruncatedOpt) {
  // Worked traces: value -1 keeps its low byte 0xFF. opt 300.7 truncates to 300, whose low byte is
  // 44. 256.5 becomes 256, and -256.0 likewise has low byte 0. -0.9 truncates to 0. The index
  // passes through whole, even INT32_MIN.
  const KeyCase cases[] = {
      {65, 0x1FF, 2.9f, {65, 0xFF, 2}},
      {-1, -1, -2.9f, {-1, 0xFF, 0xFE}},  // -2 in two's complement
      {0, 0x100, 255.99f, {0, 0x00, 255}},
      {INT32_MIN, 0x41, 256.5f, {INT32_MIN, 0x41, 0}},
      {7, 0x7F, -0.9f, {7, 0x7F, 0}},
      {7, 0x7F, -256.0f, {7, 0x7F, 0}},
      {7, 0x7F, 300.7f, {7, 0x7F, 44}},
  };
  for (const KeyCase& row : cases) {
    for (std::int32_t opcode : {59, 60}) {
      SCOPED_TRACE("opcode " + std::to_string(opcode) + " opt " + std::to_string(row.opt));
      EditorLog log;
      EditorHoldingEffect effect(log);
      effect.attach(new RecordingEditor(log));
      effect.send(opcode, row.index, row.value, nullptr, row.opt);
      EXPECT_EQ(log.lastKey.characterCode, row.expected.characterCode);
      EXPECT_EQ(log.lastKey.virtualKey, row.expected.virtualKey);
      EXPECT_EQ(log.lastKey.modifierBits, row.expected.modifierBits);
    }
  }
}

TEST(FrameworkEditorOpcodes, OptBeyondAnyIntegerStillReachesTheEditor) {
  // The modifier byte of these is not pinned down; the call must simply be well defined (the
  // sanitizer build checks the conversion).
  const float opts[] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::max(),
                        -std::numeric_limits<float>::max(),
                        3.0e9f,
                        -3.0e9f};
  // The sends must still return 1, because log.answer defaults to true. The index and the value
  // bytes must come through intact even when opt has no integer value.
  for (float opt : opts) {
    SCOPED_TRACE("opt " + std::to_string(opt));
    EditorLog log;
    EditorHoldingEffect effect(log);
    effect.attach(new RecordingEditor(log));
    EXPECT_EQ(effect.send(59, 65, 0x1FF, nullptr, opt), 1);
    EXPECT_EQ(log.lastKey.characterCode, 65);
    EXPECT_EQ(log.lastKey.virtualKey, 0xFF);
    // Every other opcode goes through the same dispatcher with this opt too.
    EXPECT_EQ(effect.send(58, 0, 0, nullptr, opt), 2400);
  }
}

TEST(FrameworkCloseOpcode, RunsOnCloseThenDestroysTheEffectAndItsEditor) {
  for (bool withEditor : {false, true}) {
    SCOPED_TRACE(withEditor ? "with an editor" : "without an editor");
    EditorLog log;
    auto* effect = new EditorHoldingEffect(log);
    if (withEditor) effect->attach(new RecordingEditor(log));
    // Calls through the descriptor's entry point, as a host would. After opcode 1 returns, the
    // effect no longer exists, so the test touches only the log.
    EffectDescriptor* record = effect->descriptor();
    EXPECT_EQ(record->dispatchFn(record, 1, 0, 0, nullptr, 0.0f), 1);

    // onClose comes first, then the effect's destructor line, then the editor's deletion.
    std::vector<std::string> expected = {"onClose()", "effect destroyed"};
    if (withEditor) expected.emplace_back("editor destroyed");
    EXPECT_EQ(log.calls, expected);
  }
}

// Opcode 1 sent through dispatch rather than the entry point returns 0 and runs only onClose. The
// effect stays alive until the test deletes it, and that deletion also removes the editor.
TEST(FrameworkCloseOpcode, OnlyTheEntryDestroysTheEffect) {
  EditorLog log;
  auto* effect = new EditorHoldingEffect(log);
  effect->attach(new RecordingEditor(log));
  EXPECT_EQ(effect->dispatch(1, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(log.calls, std::vector<std::string>{"onClose()"});
  delete effect;
  const std::vector<std::string> expected = {"onClose()", "effect destroyed", "editor destroyed"};
  EXPECT_EQ(log.calls, expected);
}

}  // namespace
}  // namespace vexal::test
