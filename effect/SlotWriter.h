// The fast engine's write pass from a whole slot: the host's frames into consecutive slots of
// the ring, as the literal write pass puts them, four frames per step.
#pragma once

#include <algorithm>
#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/StereoRing.h"

namespace vexal::engine {

// Frames of the host's buffers into consecutive slots from a whole write position on, wrapping
// from 4999 to 0 (a whole position plus 1.0 is exact), four frames per step where they fill one.
// It goes by value into the loops that carry it, so that its fields stay in registers.
template <typename Sample>
struct SlotWriter {
  const Sample* left;
  const Sample* right;
  std::int32_t next;  // the next frame to write
  std::int32_t end;   // the sub-block's end
  std::int32_t slot;  // where frame `next` goes

  // Writes the frames before `frame` (at most up to the end): up to the ring's top, then from
  // slot 0, four frames per step and the rest one by one.
  [[gnu::always_inline]] void writeBefore(StereoRing& ring, std::int32_t frame) noexcept {
    const std::int32_t last = std::min(frame, end);
    while (next < last) {
      const std::int32_t count = std::min(last - next, ringSlots - slot);
      std::int32_t k = 0;
      for (; k + 4 <= count; k += 4) {
        copyFourToRing(left + next + k, right + next + k, ring + slot + k);
      }
      for (; k < count; ++k) {
        ring[slot + k] = {static_cast<double>(left[next + k]),
                          static_cast<double>(right[next + k])};
      }
      next += count;
      slot = slot + count == ringSlots ? 0 : slot + count;
    }
  }
  [[gnu::always_inline]] void writeAll(StereoRing& ring) noexcept { writeBefore(ring, end); }

  // The same with copy(left, right, to, count) writing each stretch below the ring's top.
  template <typename Copy>
  [[gnu::always_inline]] void writeBeforeWith(StereoRing& ring, std::int32_t frame,
                                              Copy copy) noexcept {
    const std::int32_t last = std::min(frame, end);
    while (next < last) {
      const std::int32_t count = std::min(last - next, ringSlots - slot);
      copy(left + next, right + next, ring + slot, count);
      next += count;
      slot = slot + count == ringSlots ? 0 : slot + count;
    }
  }
};

}  // namespace vexal::engine
