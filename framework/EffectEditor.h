// The interface an attached editor offers. The framework forwards the editor opcodes to it; this
// plug-in attaches none.
#pragma once

#include <cstdint>

namespace vexal {

// Built afresh for each key opcode and valid only for the duration of the call.
struct KeyPress {
  std::int32_t characterCode;
  std::uint8_t virtualKey;
  std::uint8_t modifierBits;
};

class EffectEditor {
 public:
  virtual ~EffectEditor() = default;
  virtual void reservedSlot1() noexcept {}
  virtual bool editorBounds(void* rectangle) noexcept = 0;
  virtual bool editorOpen(void* window) noexcept = 0;
  virtual void editorClose() noexcept = 0;
  virtual void reservedSlot2() noexcept {}
  virtual void editorIdle() noexcept = 0;
  virtual bool editorKeyDown(KeyPress& key) noexcept = 0;
  virtual bool editorKeyUp(KeyPress& key) noexcept = 0;
  virtual void reservedSlot3() noexcept {}
  virtual bool editorKnobMode(std::int32_t mode) noexcept = 0;
};

}  // namespace vexal
