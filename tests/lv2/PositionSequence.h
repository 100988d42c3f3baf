// Builds the atom sequence a host puts on the control port: time:Position records (time:frame as
// a Long, time:speed as a Float) at frame offsets within a block, in an 8-byte aligned buffer.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/lv2/UridTable.h"

namespace vexal::test {

class PositionSequence {
 public:
  explicit PositionSequence(UridTable& table) : urids(table) { clear(); }

  // An empty sequence in frame time.
  void clear() {
    words.assign(2, 0);
    auto* sequence = header();
    sequence->atom.type = urids(LV2_ATOM__Sequence);
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = urids(LV2_ATOM__frameTime);
    sequence->body.pad = 0;
  }

  // A record at `offset`; a null frame or speed leaves that property out.
  void addPosition(std::int64_t offset, const std::int64_t* frame, const float* speed) {
    std::vector<std::uint8_t> body;
    append(body, LV2_Atom_Object_Body{0, urids(LV2_TIME__Position)});
    if (frame != nullptr) {
      append(body, LV2_Atom_Property_Body{
                       urids(LV2_TIME__frame), 0, {sizeof(std::int64_t), urids(LV2_ATOM__Long)}});
      append(body, *frame);
    }
    if (speed != nullptr) {
      append(body, LV2_Atom_Property_Body{
                       urids(LV2_TIME__speed), 0, {sizeof(float), urids(LV2_ATOM__Float)}});
      append(body, *speed);
      append(body, std::uint32_t{0});  // pad to 8 bytes
    }
    LV2_Atom_Event event{};
    event.time.frames = offset;
    event.body = {static_cast<std::uint32_t>(body.size()), urids(LV2_ATOM__Object)};
    std::vector<std::uint8_t> bytes;
    append(bytes, event);
    bytes.insert(bytes.end(), body.begin(), body.end());
    const std::size_t used = sizeof(LV2_Atom) + header()->atom.size;
    words.resize((used + bytes.size() + 7) / 8, 0);
    std::memcpy(reinterpret_cast<std::uint8_t*>(words.data()) + used, bytes.data(), bytes.size());
    header()->atom.size += static_cast<std::uint32_t>(bytes.size());
  }
  void addPosition(std::int64_t offset, std::int64_t frame, float speed) {
    addPosition(offset, &frame, &speed);
  }

  LV2_Atom_Sequence* header() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }

 private:
  template <typename Value>
  static void append(std::vector<std::uint8_t>& bytes, const Value& value) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), at, at + sizeof value);
  }

  UridTable& urids;
  std::vector<std::uint64_t> words;  // 8-byte alignment, as LV2 wants for atoms
};

}  // namespace vexal::test
