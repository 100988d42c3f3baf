// The host's sample position at the first frame of each run(), from the time:Position records the
// host sends. A record gives the position (time:frame) and speed (time:speed) at one frame; later
// blocks extrapolate from it by the frames run since, at that speed. Before any record, or when
// the host sends none, there is no position, and the engine skips its rewind test, as vexal.so
// does without a transport record.
#pragma once

#include <cstdint>

namespace vexal::lv2 {

class HostPositionTracker {
 public:
  // Forgets every record (activation: the host's transport is unknown again).
  void reset() noexcept { *this = HostPositionTracker{}; }

  // A record at frame `offset` of the coming block (0: its first frame; negative counts as 0).
  // frame and speed are null when the record lacks them: a record without a frame goes on from
  // the position extrapolated to its frame at the new speed, and before any frame it only notes
  // the speed. A record later in the block counts from the next block on.
  void noteRecord(std::int64_t offset, const double* frame, const double* speed) noexcept;

  // The position at the first frame of the coming block, from the records at its first frame and
  // before, or null when there is none. The pointer is valid until the next call.
  const double* positionAtBlockStart() noexcept;

  // The block has run: the next block starts `frames` later.
  void finishBlock(std::int64_t frames) noexcept;

 private:
  struct Record {
    bool known = false;
    double position = 0.0;   // the host's position at `frame`
    double speed = 1.0;      // until the host says otherwise
    std::int64_t frame = 0;  // frames run from activation up to the record
    double positionAt(std::int64_t hostFrame) const noexcept;
    void update(std::int64_t at, const double* position, const double* speed) noexcept;
  };

  Record atBlockStart;  // what holds at the coming block's first frame
  Record latest;        // with the records later in the block
  bool laterRecords = false;
  std::int64_t blockStart = 0;  // frames run before the coming block
  double startPosition = 0.0;   // what positionAtBlockStart() points at
};

}  // namespace vexal::lv2
