// Reads the time:Position records out of the atom sequence on the control port and hands them to
// a HostPositionTracker. Every size inside the sequence is checked against the sequence's own size
// before it is followed, so a malformed sequence is read up to its first bad event and no further;
// the sequence header's size is the host's promise of the buffer's length. Without the host's
// urid:map nothing can be recognised, and every sequence is ignored.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>

#include "lv2/HostPositionTracker.h"

namespace vexal::lv2 {

class PositionRecordReader {
 public:
  // Maps the URIs it needs with the host's urid:map from features (null-terminated, may be null).
  explicit PositionRecordReader(const LV2_Feature* const* features) noexcept;

  bool canRead() const noexcept { return mapped; }

  // Notes every time:Position record of a block of `frames` frames in tracker (allocates nothing).
  void read(const LV2_Atom_Sequence* sequence, std::uint32_t frames,
            HostPositionTracker& tracker) const noexcept;

 private:
  void readObject(const LV2_Atom* object, std::int64_t offset,
                  HostPositionTracker& tracker) const noexcept;
  bool readNumber(const LV2_Atom* value, double& number) const noexcept;

  bool mapped = false;
  LV2_URID sequenceType = 0;
  LV2_URID objectType = 0;
  LV2_URID blankType = 0;
  LV2_URID frameTimeUnit = 0;
  LV2_URID intType = 0;
  LV2_URID longType = 0;
  LV2_URID floatType = 0;
  LV2_URID doubleType = 0;
  LV2_URID positionClass = 0;
  LV2_URID frameKey = 0;
  LV2_URID speedKey = 0;
};

}  // namespace vexal::lv2
