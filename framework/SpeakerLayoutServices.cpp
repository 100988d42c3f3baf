// Speaker layouts live in one zero-filled heap block each; whoever holds the pointer owns it.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/ExtendedEffect.h"

namespace vexal {
namespace {

constexpr int speakerNameCharacters = 63;

void freeLayout(SpeakerLayout** layout) {
  std::free(*layout);
  *layout = nullptr;
}

}  // namespace

bool ExtendedEffect::reserveSpeakerLayout(SpeakerLayout** layout, std::int32_t channels) noexcept {
  if (layout == nullptr) return false;
  freeLayout(layout);
  const std::int64_t bytes = speakerLayoutBytes(channels);
  if (channels < 0 || bytes > std::numeric_limits<std::int32_t>::max()) return false;
  void* block = std::calloc(1, static_cast<std::size_t>(bytes));
  if (block == nullptr) return false;
  *layout = static_cast<SpeakerLayout*>(block);
  (*layout)->channelCount = channels;
  return true;
}

bool ExtendedEffect::releaseSpeakerLayout(SpeakerLayout** layout) noexcept {
  if (layout != nullptr) freeLayout(layout);
  return true;
}

bool ExtendedEffect::copySpeakerInfo(SpeakerInfo* destination, const SpeakerInfo* source) noexcept {
  if (destination == nullptr || source == nullptr) return false;
  // The name ends at its terminator; every byte after it is zero whatever the source held there.
  int length = 0;
  while (length < speakerNameCharacters && source->speakerName[length] != '\0') ++length;
  std::memcpy(destination->speakerName, source->speakerName, static_cast<std::size_t>(length));
  std::memset(destination->speakerName + length, 0,
              sizeof(destination->speakerName) - static_cast<std::size_t>(length));
  destination->speakerType = source->speakerType;
  std::memcpy(destination->propertyWords, source->propertyWords, sizeof(source->propertyWords));
  std::memcpy(destination->reservedBytes, source->reservedBytes, sizeof(source->reservedBytes));
  return true;
}

// Never reuses the destination's block: the old layout is released and a new one made.
bool ExtendedEffect::conformSpeakerLayout(SpeakerLayout** destination,
                                          const SpeakerLayout* source) noexcept {
  if (source == nullptr) return false;
  if (!releaseSpeakerLayout(destination)) return false;
  if (!reserveSpeakerLayout(destination, source->channelCount)) return false;
  (*destination)->layoutType = source->layoutType;
  for (std::int32_t channel = 0; channel < (*destination)->channelCount; ++channel) {
    if (!copySpeakerInfo(&(*destination)->speakerRecords()[channel],
                         &source->speakerRecords()[channel])) {
      return false;
    }
  }
  return true;
}

}  // namespace vexal
