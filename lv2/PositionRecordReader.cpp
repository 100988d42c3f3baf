#include "lv2/PositionRecordReader.h"

#include <lv2/atom/util.h>
#include <lv2/time/time.h>

#include <cstddef>
#include <cstring>

namespace vexal::lv2 {
namespace {

const LV2_URID_Map* findUridMap(const LV2_Feature* const* features) noexcept {
  if (features == nullptr) return nullptr;
  for (; *features != nullptr; ++features) {
    const LV2_Feature* feature = *features;
    if (feature->URI != nullptr && std::strcmp(feature->URI, LV2_URID__map) == 0) {
      const auto* map = static_cast<const LV2_URID_Map*>(feature->data);
      return map != nullptr && map->map != nullptr ? map : nullptr;
    }
  }
  return nullptr;
}

// A value of type Record stored at `at` (the atoms are 8-byte aligned, but a copy needs no
// alignment at all).
template <typename Record>
Record load(const void* at) noexcept {
  Record value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

const std::uint8_t* bytesOf(const void* at) noexcept {
  return static_cast<const std::uint8_t*>(at);
}

}  // namespace

PositionRecordReader::PositionRecordReader(const LV2_Feature* const* features) noexcept {
  const LV2_URID_Map* map = findUridMap(features);
  if (map == nullptr) return;
  const auto urid = [map](const char* uri) { return map->map(map->handle, uri); };
  sequenceType = urid(LV2_ATOM__Sequence);
  objectType = urid(LV2_ATOM__Object);
  blankType = urid(LV2_ATOM__Blank);
  frameTimeUnit = urid(LV2_ATOM__frameTime);
  intType = urid(LV2_ATOM__Int);
  longType = urid(LV2_ATOM__Long);
  floatType = urid(LV2_ATOM__Float);
  doubleType = urid(LV2_ATOM__Double);
  positionClass = urid(LV2_TIME__Position);
  frameKey = urid(LV2_TIME__frame);
  speedKey = urid(LV2_TIME__speed);
  // A map that answers 0 (its "cannot map") for any of them would let 0 match anything.
  mapped = sequenceType && objectType && blankType && frameTimeUnit && intType && longType &&
           floatType && doubleType && positionClass && frameKey && speedKey;
}

void PositionRecordReader::read(const LV2_Atom_Sequence* sequence, std::uint32_t frames,
                                HostPositionTracker& tracker) const noexcept {
  if (!mapped || sequence == nullptr || sequence->atom.type != sequenceType) return;
  const std::uint64_t size = sequence->atom.size;  // body bytes: the unit, then the events
  if (size < sizeof(LV2_Atom_Sequence_Body)) return;
  // Event stamps are frames within the block unless the host said otherwise; in other units
  // (beats) every record counts at the block's first frame.
  const bool stampsAreFrames = sequence->body.unit == 0 || sequence->body.unit == frameTimeUnit;
  const std::uint8_t* body = bytesOf(&sequence->body);

  // The util header's iteration macros follow each event's size unchecked, so the walk is by
  // offsets here, each event bounded by what is left of the sequence.
  for (std::uint64_t at = sizeof(LV2_Atom_Sequence_Body); at + sizeof(LV2_Atom_Event) <= size;) {
    const auto event = load<LV2_Atom_Event>(body + at);
    const std::uint64_t left = size - at - sizeof(LV2_Atom_Event);
    if (event.body.size > left) return;  // runs past the sequence: stop at the first bad event
    std::int64_t offset = stampsAreFrames ? event.time.frames : 0;
    if (offset < 0) offset = 0;
    if (offset > frames) offset = frames;
    readObject(reinterpret_cast<const LV2_Atom*>(body + at + offsetof(LV2_Atom_Event, body)),
               offset, tracker);
    at += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(event.body.size);
  }
}

void PositionRecordReader::readObject(const LV2_Atom* object, std::int64_t offset,
                                      HostPositionTracker& tracker) const noexcept {
  const auto header = load<LV2_Atom>(object);
  if (header.type != objectType && header.type != blankType) return;
  const std::uint64_t size = header.size;
  if (size < sizeof(LV2_Atom_Object_Body)) return;
  const std::uint8_t* body = bytesOf(LV2_ATOM_BODY_CONST(object));
  if (load<LV2_Atom_Object_Body>(body).otype != positionClass) return;

  double frame = 0.0;
  double speed = 0.0;
  bool hasFrame = false;
  bool hasSpeed = false;
  for (std::uint64_t at = sizeof(LV2_Atom_Object_Body);
       at + sizeof(LV2_Atom_Property_Body) <= size;) {
    const auto property = load<LV2_Atom_Property_Body>(body + at);
    const std::uint64_t left = size - at - sizeof(LV2_Atom_Property_Body);
    if (property.value.size > left) break;  // runs past the object: the properties before count
    const auto* value =
        reinterpret_cast<const LV2_Atom*>(body + at + offsetof(LV2_Atom_Property_Body, value));
    if (property.key == frameKey) hasFrame = readNumber(value, frame);
    if (property.key == speedKey) hasSpeed = readNumber(value, speed);
    at += sizeof(LV2_Atom_Property_Body) + lv2_atom_pad_size(property.value.size);
  }
  if (hasFrame || hasSpeed) {
    tracker.noteRecord(offset, hasFrame ? &frame : nullptr, hasSpeed ? &speed : nullptr);
  }
}

// A number atom of any of the four numeric types, widened to double. The atom's body is within
// bounds (checked by the caller); a body shorter than its type is not a number.
bool PositionRecordReader::readNumber(const LV2_Atom* value, double& number) const noexcept {
  const auto header = load<LV2_Atom>(value);
  const void* body = LV2_ATOM_BODY_CONST(value);
  if (header.type == longType && header.size >= sizeof(std::int64_t)) {
    number = static_cast<double>(load<std::int64_t>(body));
  } else if (header.type == doubleType && header.size >= sizeof(double)) {
    number = load<double>(body);
  } else if (header.type == intType && header.size >= sizeof(std::int32_t)) {
    number = load<std::int32_t>(body);
  } else if (header.type == floatType && header.size >= sizeof(float)) {
    number = load<float>(body);
  } else {
    return false;
  }
  return true;
}

}  // namespace vexal::lv2
