/*
 * Keeps two records: atBlockStart for the coming block's first frame, and latest for records
 * stamped later in the block, which finishBlock promotes so they count from the next block on.
 */
#include "lv2/HostPositionTracker.h"

namespace vexal::lv2 {

double HostPositionTracker::Record::positionAt(std::int64_t hostFrame) const noexcept {
  // At the record's own frame the position is the record's whatever the speed (an infinite or
  // NaN speed times zero frames would give NaN).
  if (hostFrame == frame) return position;
  return position + speed * static_cast<double>(hostFrame - frame);
}

void HostPositionTracker::Record::update(std::int64_t at, const double* newPosition,
                                         const double* newSpeed) noexcept {
  if (newPosition != nullptr) {
    position = *newPosition;
  } else if (known) {
    // Without a new frame the record re-anchors here at the old speed before taking the new one:
    // position 100 at frame 0, speed 2, then a speed-1 record at frame 10 gives 120 there, rising
    // 1 per frame after.
    position = positionAt(at);
  } else {
    if (newSpeed != nullptr) speed = *newSpeed;
    return;
  }
  frame = at;
  known = true;
  if (newSpeed != nullptr) speed = *newSpeed;
}

void HostPositionTracker::noteRecord(std::int64_t offset, const double* frame,
                                     const double* speed) noexcept {
  if (offset <= 0) {
    atBlockStart.update(blockStart, frame, speed);
    return;
  }
  // The first later record starts from what holds at block start, so it extends the known position
  // rather than an empty one.
  if (!laterRecords) latest = atBlockStart;
  laterRecords = true;
  latest.update(blockStart + offset, frame, speed);
}

const double* HostPositionTracker::positionAtBlockStart() noexcept {
  if (!atBlockStart.known) return nullptr;
  startPosition = atBlockStart.positionAt(blockStart);
  return &startPosition;
}

void HostPositionTracker::finishBlock(std::int64_t frames) noexcept {
  if (laterRecords) atBlockStart = latest;
  laterRecords = false;
  blockStart += frames;
}

}  // namespace vexal::lv2
