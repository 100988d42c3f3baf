// Speaker arrangement records as the host interface lays them out: an 8-byte header followed by
// one 112-byte record per channel, in one heap block. They hold no pointers, so the layout is the
// same on every target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexal {

struct SpeakerInfo {
  std::int32_t propertyWords[4];
  char speakerName[64];
  std::int32_t speakerType;
  unsigned char reservedBytes[28];
};
static_assert(offsetof(SpeakerInfo, propertyWords) == 0);
static_assert(offsetof(SpeakerInfo, speakerName) == 16);
static_assert(offsetof(SpeakerInfo, speakerType) == 80);
static_assert(offsetof(SpeakerInfo, reservedBytes) == 84);
static_assert(sizeof(SpeakerInfo) == 112);

// The header; channelCount SpeakerInfo records follow it directly in the same block.
struct SpeakerLayout {
  std::int32_t layoutType;
  std::int32_t channelCount;

  SpeakerInfo* speakerRecords() noexcept {
    return reinterpret_cast<SpeakerInfo*>(reinterpret_cast<unsigned char*>(this) + sizeof(*this));
  }
  const SpeakerInfo* speakerRecords() const noexcept {
    return reinterpret_cast<const SpeakerInfo*>(reinterpret_cast<const unsigned char*>(this) +
                                                sizeof(*this));
  }
};
static_assert(offsetof(SpeakerLayout, layoutType) == 0);
static_assert(offsetof(SpeakerLayout, channelCount) == 4);
static_assert(sizeof(SpeakerLayout) == 8);
static_assert(alignof(SpeakerInfo) <= alignof(SpeakerLayout));

constexpr std::int64_t speakerLayoutBytes(std::int64_t channels) noexcept {
  return static_cast<std::int64_t>(sizeof(SpeakerLayout)) +
         static_cast<std::int64_t>(sizeof(SpeakerInfo)) * channels;
}
static_assert(speakerLayoutBytes(0) == 8);
static_assert(speakerLayoutBytes(2) == 232);
static_assert(speakerLayoutBytes(6) == 680);

}  // namespace vexal
