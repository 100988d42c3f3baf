// The fast rendering engine of the onset-vibrato effect, the one the effect runs: two rings read
// back 256 frames late as the mean of eight taps, an onset detector, a countdown with glide, a
// triangle LFO that varies the read speed, and a release at block end. It knows nothing of the
// plug-in interface; each plug-in format asks its host for the sample position and forwards it.
//
// It gives the same bits as LiteralEngine, the algorithm written step by step, for every input,
// parameter value, block pattern and sample type (NaN outputs equal as NaNs). Each frame's control
// step is the literal one; each state runs in a loop of its own that leaves out the tests that
// state cannot need; and only where a closed form provably gives the literal result does it
// replace the chain of eight dependent position additions. Positions are doubles in
// round-to-nearest-even; ulp(x) is the spacing of the doubles at x.
//
// Reading order: the render call and the table of paths (RenderCall::readFrames), the loop of
// each state, the closed forms each with its exactness argument, the parts of a frame, the write
// pass. Beside this file: EngineSteps.h (the elementary steps), SlotWriter.h (the write pass from
// a whole slot), SteadyRuns.h (idle and steady countdown frames, two per register), BinadeGrid.h
// (a binade and its grid), FourFramesAvx2.h (modulating frames four at a time, AVX2, chosen at
// run time), TriangleTable.h (the LFO's quotients).
//
// Changing the LFO: LiteralEngine.cpp holds the literal one, and here stepLfo, modulatingGridRun
// and modulatingFourAtATime step it (with FourFramesAvx2.h, which reads the triangle from
// TriangleTable.h for accumulators moving one step a frame in one direction between turns). The
// countdown and gliding loops assume the modulation does not change outside state 2 (it is 0
// there, or whatever a release left: 0), so that a glide's tap step is fixed.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effect/BinadeGrid.h"
#include "effect/EngineConstants.h"
#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "effect/EngineSteps.h"
#include "effect/FourFramesAvx2.h"
#include "effect/SlotWriter.h"
#include "effect/SteadyRuns.h"
#include "effect/StereoRing.h"
#include "effect/TriangleTable.h"

namespace vexal {

// The exactness conditions checked before a closed form replaces the literal arithmetic; the
// engine reads them only here, through its template parameter. Production checks all of them. The
// tests switch single ones off and show that the engine then departs from the literal one; the
// bounds that keep every ring index inside the ring are not switchable.
struct AllGuards {
  static constexpr bool stepIsOneEighth = true;         // the step is exactly 1/8
  static constexpr bool positionPlusOneExact = true;    // one frame of 1/8: p + 1 is a double
  static constexpr bool runPositionsExact = true;       // a steady run: p + frames is a double
  static constexpr bool readOnTarget = true;            // a counting run: no glide (p on target)
  static constexpr bool stepNotATie = true;             // binade grid: the step is not a tie
  static constexpr bool staysInBinade = true;           // binade grid: the frame ends below the top
  static constexpr bool countdownStaysPositive = true;  // gliding loop: no vibrato starts
  static constexpr bool wholePositions = true;          // slot counts: the position is whole
  static constexpr bool buffersSameOrApart = true;      // writing ahead: no other overlap
  static constexpr bool glideLeavesPosition = true;     // a hunting run: p + 0.02 - 0.02 is p
  static constexpr bool glideStaysInBinade = true;      // a hunting run: below the binade's top
  static constexpr bool frameMovesOneSlot = true;       // a gliding run: the step is 1/8
  static constexpr bool readsWithinReach = true;        // writing ahead of a vibrato's reads
  static constexpr bool tapsWithinTwoSlots = true;      // four frames side by side: 7d < 1 slot
  static constexpr bool wideVectors = true;             // AVX2 where the processor has it
};

template <typename Guards>
class GuardedOnsetVibratoEngine {
 public:
  // One render call. hostSamplePosition: the host's sample position at the call's first frame, or
  // null when the host gives none (the rewind test is then skipped and transportPosition kept).
  // inputs and outputs hold two channel pointers each and may be the same memory; when frames > 0
  // all four pointers must be valid.
  template <typename Sample>
  void render(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
              const double* hostSamplePosition, const EngineParameters& parameters) noexcept;

  // The whole state as the literal engine holds it, the ring as two rings (a copy: for tests and
  // diagnostics, not for the audio thread).
  EngineState state() const noexcept {
    EngineState whole;
    static_cast<EngineControl&>(whole) = control_;
    for (std::int32_t slot = 0; slot < engine::ringSlots; ++slot) {
      whole.leftRing[slot] = ring_[slot].left;
      whole.rightRing[slot] = ring_[slot].right;
    }
    return whole;
  }
  EngineControl& mutableControl() noexcept { return control_; }

 private:
  EngineControl control_;
  engine::StereoRing ring_ = {};
};

class OnsetVibratoEngine final : public GuardedOnsetVibratoEngine<AllGuards> {};

extern template void GuardedOnsetVibratoEngine<AllGuards>::render<float>(
    const float* const*, float* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;
extern template void GuardedOnsetVibratoEngine<AllGuards>::render<double>(
    const double* const*, double* const*, std::int32_t, const double*,
    const EngineParameters&) noexcept;

namespace engine {

// ---- One render call ----------------------------------------------------------------------------

// The engine's fields for the call (a copy of EngineControl, written back once at its end), the
// parameters and the block's extremes. Its member functions are forced inline into the render
// call, so that all of this lives in registers rather than in memory. A frame's two channels
// travel together in one register, lane 0 left and lane 1 right.
template <typename Guards, typename Sample>
class RenderCall {
 public:
  RenderCall(const EngineControl& fields, StereoRing& stereoRing,
             const EngineParameters& parameters) noexcept
      : control(fields),
        ring(stereoRing),
        delaySamples(parameters.delaySamples),
        lfoDepth(parameters.depthAmount * lfoScale),
        keyOnLevel(parameters.keyOnLevel),
        keyOffLevel(parameters.keyOffLevel),
        wideTaps(Guards::wideVectors && processorHasAvx2()) {}

  // The sub-blocks of the call. Each frame reads the ring as the sub-block's whole write pass
  // leaves it, so in-place buffers work: its outputs overwrite only inputs already in the ring.
  // Steady runs write the sub-block as they go instead of before it, where that provably reads
  // the same slots ("Writing ahead" below); every other loop first writes what is left. With
  // frames <= 0 nothing runs. Then the release, once per call, on the extremes of the call.
  [[gnu::always_inline]] EngineControl run(const Sample* const* inputs, Sample* const* outputs,
                                           std::int32_t frames) noexcept {
    const bool mayWriteAhead =
        frames > 0 && (!Guards::buffersSameOrApart || buffersSameOrApart(inputs, outputs, frames));
    for (std::int32_t start = 0; start < frames;) {
      const std::int32_t end = start + subBlockFrames(frames - start);
      const bool writerTookIt = startWritePass(inputs[0], inputs[1], start, end);
      if (!mayWriteAhead) writer.writeAll(ring);
      readFrames(outputs[0], outputs[1], start, end);
      writer.writeAll(ring);  // nothing is left by now; this keeps the pass whole regardless
      if (writerTookIt) control.writePosition = writer.slot;
      start = end;
    }
    if (wideTaps) mergeWideExtremes();
    if (extremes.within(keyOffLevel) && control.engineState == modulating) {
      control.modulation = 0.0;
      control.engineState = idle;
    }
    return control;
  }

 private:
  // Read pass of frames first .. end - 1. Which loop renders the next frames, and why it gives
  // the literal bits:
  //
  //  state and condition                        loop               exact because
  //  modulating (no frame leaves state 2; only  modulatingFrames:  the onset test and countdown
  //    the release at the call's end does)                         that it leaves out do
  //                                                                nothing in state 2, and:
  //    four frames in one binade, the LFO not     FourFramesAvx2.h   "A run on the binade's
  //    turning, no tie, 7 steps < 1 slot (AVX2)                      grid" below
  //    a frame in one binade, no tie               modulatingGridRun  the same, frame by frame
  //    anything else (p < 1, a binade edge, ...)   the literal frame
  //  idle, or counting down on the target or     renderSteadyRun    SteadyRuns.h; when idle it
  //    hunting just below it (huntingFrames),    (two frames per    stops before a pair of
  //    countdown > 1: step 1/8, a run of >= 2    register)          frames with an onset
  //    frames inside the ring, p + n a double
  //  counting down off the target, countdown     glidingFrames      the literal frame; no onset
  //    > 1                                                          or vibrato start can happen
  //  anything else (an onset, the vibrato        literalFrame       the literal control step
  //    start, a run's end at a ring or binade
  //    edge)
  //
  // Every frame that no run takes sums its seven further taps with sevenTaps: the closed form
  // for steps of 1/8 (oneEighthTaps) or for a step inside one binade (binadeGridTaps) where its
  // condition holds, otherwise the literal walk.
  [[gnu::always_inline]] void readFrames(Sample* leftOut, Sample* rightOut, std::int32_t first,
                                         std::int32_t end) noexcept {
    for (std::int32_t i = first; i < end;) {
      if (control.engineState == modulating) {
        modulatingFrames(leftOut, rightOut, i, end);
        return;
      }
      if (const std::int32_t runFrames = steadyRunFrames(end - i); runFrames > 0) {
        const std::int32_t done = steadyRun(leftOut, rightOut, i, runFrames);
        i += done;
        if (done > 0) continue;
      }
      writer.writeAll(ring);
      if (const std::int32_t glideFrames = glidingFramesAhead(end - i); glideFrames > 0) {
        i = glidingFrames(leftOut, rightOut, i, i + glideFrames);
        continue;
      }
      literalFrame(leftOut, rightOut, i);
      ++i;
    }
  }

  // ---- The loop of each state -------------------------------------------------------------------

  // Frames first .. end - 1 in state 2: no onset test, no countdown, the tap step from the LFO.
  // Four frames side by side (AVX2) or one by one on the binade's grid where their conditions
  // hold, the literal frame where not.
  [[gnu::always_inline]] void modulatingFrames(Sample* leftOut, Sample* rightOut,
                                               std::int32_t first, std::int32_t end) noexcept {
    for (std::int32_t i = first; i < end;) {
      if (wideTaps) i = modulatingFourAtATime(leftOut, rightOut, i, end);
      writer.writeAll(ring);  // the other ways read after the whole write pass
      const std::int32_t gridEnd = wideTaps ? std::min(end, i + 4) : end;
      if (const std::int32_t next = modulatingGridRun(leftOut, rightOut, i, gridEnd); next > i) {
        i = next;
        continue;
      }
      if (i == end) break;
      __m128d sums = loadFrame(ring[slotAt(control.readPosition)]);
      extremes.include(sums);
      stepLfo();
      sevenTaps(tapStepFor(control.modulation), sums);
      finishFrame(leftOut, rightOut, i, sums);
      ++i;
    }
  }

  // How many of the next frames (at most available) go through glidingFrames: counting down
  // off the target with the countdown staying at 1 or above. 0 if none.
  std::int32_t glidingFramesAhead(std::int32_t available) const noexcept {
    if (control.engineState != countingDown || control.readPosition == control.targetPosition) {
      return 0;
    }
    if (!Guards::countdownStaysPositive) return available;
    return control.delayCountdown > 1 ? std::min(available, control.delayCountdown - 1) : 0;
  }

  // Frames first .. end - 1 counting down and gliding: no onset test, no vibrato start, one tap
  // step for all (the modulation cannot change). A run on the binade's grid where its
  // conditions hold, else one literal frame. Returns the frame after the last one done: it
  // returns after a literal frame, so that a steady run (on the target or hunting just below it)
  // can take over.
  [[gnu::always_inline]] std::int32_t glidingFrames(Sample* leftOut, Sample* rightOut,
                                                    std::int32_t first, std::int32_t end) noexcept {
    const double step = tapStepFor(control.modulation);
    const std::int32_t i = glidingGridRun(leftOut, rightOut, first, end, step);
    if (i == end || control.readPosition == control.targetPosition) return i;
    __m128d sums = loadFrame(ring[slotAt(control.readPosition)]);
    extremes.include(sums);
    countDown(control.delayCountdown);
    glide();
    sevenTaps(step, sums);
    finishFrame(leftOut, rightOut, i, sums);
    return i + 1;
  }

  // How many of the next frames (at most available) can go as one steady run: 0 if none. The run
  // ends below the top of the ring and, when its end would not be a double, below the top of the
  // read position's binade, where every p + k is a double.
  std::int32_t steadyRunFrames(std::int32_t available) const noexcept {
    const double p = control.readPosition;
    if (Guards::stepIsOneEighth && tapStepFor(control.modulation) != unmodulatedTapStep) return 0;
    std::int32_t frames = available;
    if (control.engineState == countingDown) {
      if (control.delayCountdown <= 1) return 0;
      if (Guards::readOnTarget && p != control.targetPosition) {
        frames = std::min(frames, huntingFrames(p, control.targetPosition));
      }
      frames = std::min(frames, control.delayCountdown - 1);
    } else if (control.engineState != idle) {
      return 0;
    }
    if (!(p >= 0.0 && p < ringLength)) return 0;
    const auto evenFrames = [](std::int32_t n) { return n & ~1; };
    // An inexact sum s = p + n + r (r != 0) fails: s - n = p + r is exact (s and n are multiples
    // of ulp(s) <= 1), and it is not p.
    const auto endIsExact = [p](std::int32_t n) { return (p + n) - n == p; };
    frames = evenFrames(std::min(frames, ringSlots - 1 - slotAt(p)));
    if (Guards::runPositionsExact && !endIsExact(frames)) {
      if (p < 1.0) return 0;
      const double roomInBinade = Binade::of(p).top - p;  // exact
      frames = evenFrames(std::min(frames, static_cast<std::int32_t>(std::ceil(roomInBinade)) - 1));
      if (!endIsExact(frames)) return 0;
    }
    return frames >= 2 ? frames : 0;
  }

  // A steady run of at most `frames` frames; returns the frames done (0 when idle and the first
  // pair holds an onset). The read position, countdown and target advance as the literal frames
  // would move them: the read position by whole slots (exact under the run's condition).
  [[gnu::always_inline]] std::int32_t steadyRun(Sample* leftOut, Sample* rightOut, std::int32_t i,
                                                std::int32_t frames) noexcept {
    const std::int32_t slot = slotAt(control.readPosition);
    const SteadyRun run{.ring = ring,
                        .firstFrame = i,
                        .firstSlot = slot,
                        .q = eighthsInFraction(control.readPosition, slot),
                        .frames = frames,
                        .stopAtOnset = control.engineState == idle,
                        .keyOnLevel = keyOnLevel};
    const SteadyRunResult<Sample> result =
        renderSteadyRun(run, extremes, writer, leftOut + i, rightOut + i);
    writer = result.writer;
    const std::int32_t done = result.frames;
    if (done == 0) return 0;
    extremes = result.extremes;
    control.readPosition += done;
    if (control.engineState == countingDown) control.delayCountdown -= done;  // stays >= 1
    advanceTarget(done);
    return done;
  }

  // One frame with the whole literal control step.
  [[gnu::always_inline]] void literalFrame(Sample* leftOut, Sample* rightOut,
                                           std::int32_t i) noexcept {
    // First tap: the frame's level values and the start of its two tap sums.
    __m128d sums = loadFrame(ring[slotAt(control.readPosition)]);
    extremes.include(sums);

    // Onset (the state first: outside state 0 the signal's comparisons are not needed, and
    // would be branches on noise): either channel above KEYON or below its negative.
    if (control.engineState == idle && isOnset(sums)) {
      control.engineState = countingDown;
      control.delayCountdown = delaySamples;
    }

    // Countdown: start the vibrato, or glide toward the target (raw positions, no wrap).
    if (control.engineState == countingDown) {
      countDown(control.delayCountdown);
      if (control.delayCountdown <= 0) {
        control.readPosition = control.targetPosition;
        control.lfoDirection = +1;
        control.lfoPhaseCount = lfoStartPhase;
        control.lfoAccumulator = 0;
        control.engineState = modulating;
      } else {
        glide();
      }
    }

    // LFO, from the frame on which the vibrato starts.
    if (control.engineState == modulating) stepLfo();

    sevenTaps(tapStepFor(control.modulation), sums);
    finishFrame(leftOut, rightOut, i, sums);
  }

  // ---- Closed forms, each with its exactness argument -------------------------------------------

  // A run on the binade's grid. Lemma: let p lie in a binade [B, 2B) with B >= 1, whose doubles
  // are the multiples of the grid u = B * 2^-52 (the units below), and let d = (B + step) - B be
  // the step rounded to the grid. Unless the step lies exactly halfway between two grid points,
  // p + step rounds to p + d for every p on the grid, whatever the parity of p/u (a tie would
  // round to even, which depends on it). So while a frame stays below min(2B, 5000) (no coarser
  // grid, no wrap) its eight additions give exactly p + d, ..., p + 8d, and a run of such frames
  // moves p by an exact integer prefix sum of 8d in units: every tap's slot (units >> shift) is
  // known before any load, and the frames' LFO and steps (integer, and IEEE operations on the
  // literal operands) can be worked out ahead. The tie test is exact: step - d is exact
  // (Sterbenz) or d is zero.

  // Modulating frames from `first` on, four at a time side by side (FourFramesAvx2.h), while the
  // LFO keeps its direction and the frames stay on one binade's grid; returns the frame after the
  // last one done.
  std::int32_t modulatingFourAtATime(Sample* leftOut, Sample* rightOut, std::int32_t first,
                                     std::int32_t end) noexcept {
    const double start = control.readPosition;
    const std::int32_t direction = control.lfoDirection;
    const std::int32_t accumulator = control.lfoAccumulator;
    if (!(start >= 1.0 && start < ringLength) || (direction != 1 && direction != -1) ||
        control.lfoPhaseCount < 0 || accumulator < -lowestTabled || accumulator >= lowestTabled) {
      return first;
    }
    // Frames before the LFO turns, and inside the table.
    std::int32_t frames = std::min(end - first, lfoHalfPeriod - 1 - control.lfoPhaseCount);
    const std::int32_t tableRoom =
        direction > 0 ? lowestTabled - 1 - accumulator : accumulator + lowestTabled;
    frames = std::min(frames, tableRoom);
    if (frames < 4) return first;
    const Binade grid = Binade::of(start);
    ModulatingRun run{.ring = ring,
                      .lfoDepth = lfoDepth,
                      .bottom = grid.bottom,
                      .halfGrid = grid.halfGrid,
                      .bottomBits = grid.bottomBits,
                      .endUnits = Guards::staysInBinade ? grid.endUnits() : relaxedEndUnits(grid),
                      .shift = grid.unitsPerSlotShift,
                      .units = Binade::unitsOf(start),
                      .accumulator = accumulator};
    const bool narrowDepth = std::fabs(lfoDepth) < 0.13;
    if (!narrowDepth) writer.writeAll(ring);
    // Chunks of modulatingChunkFrames, each written ahead of its reads ("Writing ahead under a
    // vibrato" below).
    std::int32_t done = 0;
    while (frames - done >= 4) {
      const std::int32_t chunk = std::min(frames - done, modulatingChunkFrames);
      writeAheadOfModulating(first + done, chunk, grid, run.units);
      prefetchNextWrites(run);
      Sample* const left = leftOut + first + done;
      Sample* const right = rightOut + first + done;
      const std::int32_t chunkDone =
          direction > 0 ? (narrowDepth ? modulatingFramesFourAtATime<Guards, +1, true>(
                                             run, chunk, left, right, wideExtremes)
                                       : modulatingFramesFourAtATime<Guards, +1, false>(
                                             run, chunk, left, right, wideExtremes))
                        : (narrowDepth ? modulatingFramesFourAtATime<Guards, -1, true>(
                                             run, chunk, left, right, wideExtremes)
                                       : modulatingFramesFourAtATime<Guards, -1, false>(
                                             run, chunk, left, right, wideExtremes));
      done += chunkDone;
      if (chunkDone < (chunk & ~3)) break;
    }
    if (done == 0) return first;
    control.readPosition = positionAt(grid, run.units);
    control.lfoPhaseCount += done;
    control.lfoAccumulator = run.accumulator;
    control.modulation = lfoDepth * triangleAt(run.accumulator);
    advanceTarget(done);
    return first + done;
  }

  // Points the run's prefetch at the chunk of slots after those written so far (up to the ring's
  // top): the next chunk's write-ahead fills them, or after the last chunk the next call's.
  void prefetchNextWrites(ModulatingRun& run) const noexcept {
    run.nextWrites = &ring[writer.slot];
    run.nextWriteCount = std::min(modulatingChunkFrames, ringSlots - writer.slot);
  }

  // Modulating frames from `first` on while each stays on one binade's grid; returns the frame
  // after the last one done. Each frame is the literal one with its position arithmetic done in
  // grid units ("A run on the binade's grid" above): the LFO and the tap step as stepLfo and
  // tapStepFor compute them, the first tap and the extremes, the seven further taps at
  // p + d, ..., p + 7d and the frame's end at p + 8d.
  [[gnu::always_inline]] std::int32_t modulatingGridRun(Sample* leftOut, Sample* rightOut,
                                                        std::int32_t first,
                                                        std::int32_t end) noexcept {
    const double start = control.readPosition;
    if (first == end || !(start >= 1.0 && start < ringLength)) return first;
    const Binade grid = Binade::of(start);
    const std::uint64_t endUnits = Guards::staysInBinade ? grid.endUnits() : relaxedEndUnits(grid);
    const std::int32_t shift = grid.unitsPerSlotShift;
    std::uint64_t units = Binade::unitsOf(start);
    std::int32_t phase = control.lfoPhaseCount;
    std::int32_t direction = control.lfoDirection;
    std::int32_t accumulator = control.lfoAccumulator;
    double modulation = control.modulation;
    Extremes frameExtremes = extremes;
    std::int32_t i = first;
    for (; i < end; ++i) {
      // The LFO's next value (stepLfo on locals).
      std::int32_t nextPhase = phase + 1;
      std::int32_t nextDirection = direction;
      if (nextPhase >= lfoHalfPeriod) [[unlikely]] {
        nextPhase = 0;
        nextDirection = -direction;
      }
      const std::int32_t nextAccumulator = accumulator + nextDirection;
      const double nextModulation = lfoDepth * triangleAt(nextAccumulator);
      const double step = tapStepFor(nextModulation);
      // The step on the grid; the frame must not be a tie and must end inside the binade.
      const double roundedSum = grid.bottom + step;
      if (Guards::stepNotATie && std::fabs(step - (roundedSum - grid.bottom)) == grid.halfGrid) {
        break;
      }
      const std::uint64_t stepUnits = std::bit_cast<std::uint64_t>(roundedSum) - grid.bottomBits;
      if (!(units + 8 * stepUnits < endUnits)) break;

      phase = nextPhase;
      direction = nextDirection;
      accumulator = nextAccumulator;
      modulation = nextModulation;
      __m128d sums = loadFrame(ring[units >> shift]);
      frameExtremes.include(sums);
#pragma GCC unroll 7
      for (std::uint64_t tap = 1; tap < tapsPerFrame; ++tap) {
        sums = _mm_add_pd(sums, loadFrame(ring[(units + tap * stepUnits) >> shift]));
      }
      units += 8 * stepUnits;
      storeFrame(leftOut + i, rightOut + i, _mm_mul_pd(sums, _mm_set1_pd(tapWeight)));
    }
    if (i == first) return first;
    control.readPosition = positionAt(grid, units);
    control.lfoPhaseCount = phase;
    control.lfoDirection = direction;
    control.lfoAccumulator = accumulator;
    control.modulation = modulation;
    extremes = frameExtremes;
    advanceTarget(i - first);
    return i;
  }

  // The double at `units`; past the binade's top (only without its guard) the nearest double
  // below on the next binade's grid, still inside the ring.
  static double positionAt(const Binade& grid, std::uint64_t units) noexcept {
    if (!Guards::staysInBinade && units >= Binade::topUnits) {
      return std::bit_cast<double>(grid.bottomBits + Binade::bottomUnits +
                                   ((units - Binade::topUnits) >> 1));
    }
    return grid.positionAt(units);
  }

  // The bound of a run without the binade's top (a test's guard-off engine), as binadeGridTaps
  // has it: every tap stays in the ring; past the top the units are no longer the doubles' grid.
  static std::uint64_t relaxedEndUnits(const Binade& grid) noexcept {
    return static_cast<std::uint64_t>(std::fmin(2.0 * grid.top, ringLength) /
                                      (grid.bottom * 0x1p-52));
  }

  // Gliding frames from `first` on, toward the target, while they stay on one binade's grid;
  // returns the frame after the last one done. Each frame is the literal one with its position
  // arithmetic in grid units: the first tap, the countdown, the glide, the seven further taps at
  // g + d, ..., g + 7d from the glided position g and the frame's end at g + 8d (as in "A run on
  // the binade's grid"), the target's literal advance.
  //
  // The glide in units. With p and a whole target t on the grid of p's binade [B, 2B) (t whole:
  // a multiple of the grid), the difference p - t is exact (Sterbenz: t lies in [p/2, 2p]) and a
  // whole number of units, delta. x + 0.02 rounds to x + e, e the 0.02 rounded to the grid (never
  // a tie: glideNeverTies), when x + e stays below 2B; x - 0.02 rounds to x - e when x - e stays
  // above B (at B itself the exact difference could round to the finer grid below B). Each frame
  // moves p and t by the same whole step (8d = one slot, exact while t + k does not wrap), so
  // only the glide changes delta: from above (delta > 0) each frame takes e off while delta > 0,
  // ceil(delta / e) frames; from below (delta < 0) each frame adds e and, once delta + e > 0,
  // takes it off again: the run takes the floor(-delta / e) frames in which it only adds. So the
  // run's frames move p by a fixed g - p = -e or +e and a fixed advance 8d -+ e, no comparison.
  [[gnu::always_inline]] std::int32_t glidingGridRun(Sample* leftOut, Sample* rightOut,
                                                     std::int32_t first, std::int32_t end,
                                                     double step) noexcept {
    const double start = control.readPosition;
    const double target = control.targetPosition;
    if (!(start >= 1.0 && start < ringLength) || !isWholeSlot(target)) return first;
    if (!(target >= 0.5 * start && target <= 2.0 * start)) return first;
    const Binade grid = Binade::of(start);
    const double roundedSum = grid.bottom + step;
    if (Guards::stepNotATie && std::fabs(step - (roundedSum - grid.bottom)) == grid.halfGrid) {
      return first;
    }
    const std::int64_t stepUnits =
        static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(roundedSum) - grid.bottomBits);
    const std::int64_t glideUnits = static_cast<std::int64_t>(
        std::bit_cast<std::uint64_t>(grid.bottom + glideStep) - grid.bottomBits);
    const std::int32_t shift = grid.unitsPerSlotShift;
    // p moves by one slot a frame, as t does (the step is 1/8, as the modulation is 0 outside
    // state 2 in every engine that has not been handed a state).
    if (Guards::frameMovesOneSlot && 8 * stepUnits != std::int64_t{1} << shift) return first;
    const auto delta = static_cast<std::int64_t>((start - target) * (0x1p52 / grid.bottom));
    if (delta > -glideUnits && delta <= 0) return first;  // hunting, or on the target
    const std::int64_t shiftToGlided = delta > 0 ? -glideUnits : glideUnits;
    const std::int64_t advance = 8 * stepUnits + shiftToGlided;
    const std::int64_t towardTarget =
        delta > 0 ? (delta + glideUnits - 1) / glideUnits : -delta / glideUnits;
    // Frames: toward the target, before t wraps, each ending inside the binade.
    std::int64_t frames = std::min<std::int64_t>(
        {end - first, towardTarget, ringSlots - static_cast<std::int64_t>(target)});
    const auto startUnits = static_cast<std::int64_t>(Binade::unitsOf(start));
    const std::int64_t firstGlided = startUnits + shiftToGlided;
    if (Guards::glideStaysInBinade && delta > 0 &&
        !(firstGlided > static_cast<std::int64_t>(Binade::bottomUnits))) {
      return first;
    }
    const auto endUnits =
        static_cast<std::int64_t>(Guards::staysInBinade ? grid.endUnits() : relaxedEndUnits(grid));
    const std::int64_t room = endUnits - 1 - (firstGlided + 8 * stepUnits);  // last frame's end
    if (advance <= 0 || room < 0) return first;
    frames = std::min(frames, room / advance + 1);
    if (frames <= 0) return first;

    Extremes frameExtremes = extremes;
    std::uint64_t units = Binade::unitsOf(start);
    for (std::int32_t k = 0; k < frames; ++k) {
      const std::uint64_t glided = units + shiftToGlided;
      __m128d sums = loadFrame(ring[units >> shift]);
      frameExtremes.include(sums);
#pragma GCC unroll 7
      for (std::uint64_t tap = 1; tap < tapsPerFrame; ++tap) {
        sums = _mm_add_pd(sums, loadFrame(ring[(glided + tap * stepUnits) >> shift]));
      }
      units = glided + 8 * stepUnits;
      storeFrame(leftOut + first + k, rightOut + first + k,
                 _mm_mul_pd(sums, _mm_set1_pd(tapWeight)));
    }
    const auto done = static_cast<std::int32_t>(frames);
    control.readPosition = positionAt(grid, units);
    control.delayCountdown -= done;  // stays >= 1: glidingFramesAhead bounds the frames
    advanceTarget(done);
    extremes = frameExtremes;
    return first + done;
  }

  // How many frames from here the glide leaves the read position where it is (0 if none): the
  // read position p hunts just below a whole target t, t - 0.02 < p < t. Then each frame adds
  // 0.02 (p < t), which takes p past t, and takes 0.02 off again (t < p); on the grid of p's
  // binade [B, 2B), with B < p and p + 0.02 < 2B, both are exact steps by e, the 0.02 rounded to
  // the grid (it is never a tie: the lowest bit of 0.02 lies far below every half grid step, see
  // glideNeverTies), so p is back where it was. Frame 0 is checked literally. For frame k of a
  // steady run, p + k and t + k (exact, as whole steps) compare as p and t did, p + k + 0.02
  // rounds to p + k + e when p + k + e < 2B, and the rest follows as for frame 0: the run must
  // end, with its taps, below 2B (p + n + 1 < 2B) and t + k must not wrap.
  std::int32_t huntingFrames(double p, double t) const noexcept {
    if (!(p >= 1.0 && p < ringLength) || !isWholeSlot(t)) return 0;
    if (Guards::glideLeavesPosition) {
      const double up = p + glideStep;
      if (!(t > p && t < up && up - glideStep == p)) return 0;
    }
    const Binade grid = Binade::of(p);
    std::int32_t frames = ringSlots - static_cast<std::int32_t>(t);  // t + (frames - 1) < 5000
    if (Guards::glideStaysInBinade) {
      if (p == grid.bottom) return 0;
      frames = std::min(frames, static_cast<std::int32_t>(std::ceil(grid.top - p)) - 2);
    }
    return frames;
  }

  // The seven further taps of one frame. All three ways start from the read position that the
  // frame's control step left (after the glide or the snap to the target), add the taps at one
  // to seven steps past it to the sums and leave the read position eight steps on. A closed
  // form returns false, touching nothing, when its condition fails.

  [[gnu::always_inline]] void sevenTaps(double step, __m128d& sums) noexcept {
    if (!Guards::stepIsOneEighth || step == unmodulatedTapStep) {
      if (oneEighthTaps(sums)) return;
    } else if (binadeGridTaps(step, sums)) {
      return;
    }
    literalTaps(step, sums);
  }

  // The literal walk: advance, read, ..., advance (eight advances, seven reads).
  [[gnu::always_inline]] void literalTaps(double step, __m128d& sums) noexcept {
    advancePosition(control.readPosition, step);
    for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
      sums = _mm_add_pd(sums, loadFrame(ring[slotAt(control.readPosition)]));
      advancePosition(control.readPosition, step);
    }
  }

  // Steps of exactly 1/8. When 0 <= p < 5000 and p + 1 is a double (tested exactly as
  // (p + 1) - 1 == p: an inexact sum s = p + 1 + r gives s - 1 = p + r exactly, not p), p is a
  // multiple of ulp(p + 1) and so is every partial sum p + j/8, each of which is then a double:
  // all eight additions are exact, and a wrap (only when p >= 4999) subtracts 5000 once, exactly.
  // Tap j lies at p + j/8, which reaches the next slot exactly when j + q >= 8, q being the whole
  // eighths in p's fraction; the frame ends at p + 1, wrapped once.
  [[gnu::always_inline]] bool oneEighthTaps(__m128d& sums) noexcept {
    double& p = control.readPosition;
    if (!(p >= 0.0 && p < ringLength)) return false;  // keeps slots in the ring
    if (Guards::positionPlusOneExact && (p + 1.0) - 1.0 != p) return false;
    const std::int32_t slot = slotAt(p);
    const std::int32_t q = eighthsInFraction(p, slot);
    // The two slots' addresses, so that each tap selects one without any index arithmetic.
    const StereoSlot* const onSlot = &ring[slot];
    const StereoSlot* const onNextSlot = &ring[slot + 1 == ringSlots ? 0 : slot + 1];
#pragma GCC unroll 7
    for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
      sums = _mm_add_pd(sums, loadFrame(*(tap + q < tapsPerFrame ? onSlot : onNextSlot)));
    }
    advancePosition(p, 1.0);
    return true;
  }

  // The whole eighths in the fraction of a position in [0, 5000); both operations are exact.
  static std::int32_t eighthsInFraction(double position, std::int32_t slot) noexcept {
    return static_cast<std::int32_t>((position - slot) * 8.0);
  }

  // Any step, inside one binade. Let p lie in [B, 2B) with B >= 1 and d = (B + step) - B, the
  // step rounded to the binade's grid. Unless the step lies exactly halfway between two grid
  // points, p + step rounds to p + d for every p on the grid, whatever the parity of p (with a
  // tie, round-half-even would depend on it). So while the frame stays below 2B and 5000 (no
  // coarser grid, no wrap) the eight additions give exactly p + d, p + 2d, ..., p + 8d, and the
  // taps' slots follow from integer sums in grid units. The tie test is exact: step - d is exact
  // (Sterbenz) or d is zero. `binade` caches the last position's binade.
  [[gnu::always_inline]] bool binadeGridTaps(double step, __m128d& sums) noexcept {
    double& p = control.readPosition;
    if (!binade.contains(p)) {
      if (!(p >= 1.0 && p < ringLength)) return false;
      binade = Binade::of(p);
    }
    const double roundedSum = binade.bottom + step;
    const double gridStep = roundedSum - binade.bottom;
    if (Guards::stepNotATie && std::fabs(step - gridStep) == binade.halfGrid) return false;
    const double frameEnd = p + 8.0 * gridStep;  // exact when below binade.top
    // Without the binade guard (tests only) the bound still keeps every slot in the ring.
    const double bound =
        Guards::staysInBinade ? binade.end : std::fmin(2.0 * binade.top, ringLength);
    if (!(frameEnd < bound)) return false;

    const std::uint64_t stepUnits = std::bit_cast<std::uint64_t>(roundedSum) - binade.bottomBits;
    const std::uint64_t startUnits = Binade::unitsOf(p);
#pragma GCC unroll 7
    for (std::uint64_t tap = 1; tap < tapsPerFrame; ++tap) {
      const auto slot =
          static_cast<std::int32_t>((startUnits + tap * stepUnits) >> binade.unitsPerSlotShift);
      sums = _mm_add_pd(sums, loadFrame(ring[slot]));
    }
    p = frameEnd;
    return true;
  }

  // ---- The parts of a frame, each the literal step ----------------------------------------------

  bool isOnset(__m128d frame) const noexcept {
    const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(frame, _mm_set1_pd(keyOnLevel)),
                                     _mm_cmplt_pd(frame, _mm_set1_pd(-keyOnLevel)));
    return _mm_movemask_pd(beyond) != 0;
  }

  // The hints keep clang from turning the glide into selects on the read position's chain;
  // either way is common, and the branch predictor follows the pattern.
  [[gnu::always_inline]] void glide() noexcept {
    if (control.targetPosition > control.readPosition) [[unlikely]] {
      control.readPosition += glideStep;
    }
    if (control.targetPosition < control.readPosition) [[unlikely]] {
      control.readPosition -= glideStep;
    }
  }

  [[gnu::always_inline]] void stepLfo() noexcept {
    ++control.lfoPhaseCount;
    if (control.lfoPhaseCount >= lfoHalfPeriod) [[unlikely]] {
      control.lfoPhaseCount = 0;
      control.lfoDirection = -control.lfoDirection;
    }
    control.lfoAccumulator += control.lfoDirection;
    const double triangle = static_cast<double>(control.lfoAccumulator) / triangleDivisor;
    control.modulation = lfoDepth * triangle;
  }

  // The target's advance and the mean of the eight taps.
  [[gnu::always_inline]] void finishFrame(Sample* leftOut, Sample* rightOut, std::int32_t i,
                                          __m128d sums) noexcept {
    advancePosition(control.targetPosition, targetStep);
    storeFrame(leftOut + i, rightOut + i, _mm_mul_pd(sums, _mm_set1_pd(tapWeight)));
  }

  // The target's literal advance over `frames` frames (fewer than 5000).
  [[gnu::always_inline]] void advanceTarget(std::int32_t frames) noexcept {
    if (!Guards::wholePositions || isWholeSlot(control.targetPosition)) {
      // A whole target plus a whole count below 5000: exact, wrapping at most once.
      control.targetPosition += frames;
      if (control.targetPosition >= ringLength) control.targetPosition -= ringLength;
    } else {
      for (std::int32_t k = 0; k < frames; ++k) advancePosition(control.targetPosition, targetStep);
    }
  }

  // The release test reads the extremes only through Extremes::within, which asks the same of
  // every lane: both lanes take the four-frame runs' extremes of both channels.
  void mergeWideExtremes() noexcept {
    for (std::int32_t lane = 0; lane < 4; ++lane) {
      extremes.highest = _mm_max_pd(_mm_set1_pd(wideExtremes.highest[lane]), extremes.highest);
      extremes.lowest = _mm_min_pd(_mm_set1_pd(wideExtremes.lowest[lane]), extremes.lowest);
    }
  }

  // ---- The write pass ---------------------------------------------------------------------------

  // How many of the remaining frames the next sub-block may hold: its write pass must not reach
  // the slot its read pass starts from. That leaves 4744 slots while the read position sits on its
  // target, fewer while a long vibrato has let it drift behind; one frame always goes through.
  std::int32_t subBlockFrames(std::int32_t remaining) const noexcept {
    std::int32_t slotsBeforeRead = slotAt(control.readPosition) - slotAt(control.writePosition);
    if (slotsBeforeRead < 0) slotsBeforeRead += ringSlots;
    return std::min({remaining, maxSubBlockFrames, std::max(slotsBeforeRead, 1)});
  }

  // Write pass of frames first .. end - 1. A whole write position advances by exact additions
  // of 1.0, so the writer takes it (and says so): it writes the frames now or as steady runs read
  // them. Any other position takes the literal walk now, and the writer is left nothing to do.
  [[gnu::always_inline]] bool startWritePass(const Sample* leftIn, const Sample* rightIn,
                                             std::int32_t first, std::int32_t end) noexcept {
    double& writePosition = control.writePosition;
    const bool whole = writePosition >= 0.0 && writePosition < ringLength &&
                       (!Guards::wholePositions || isWholeSlot(writePosition));
    if (whole) {
      writer = {leftIn, rightIn, first, end, slotAt(writePosition)};
      return true;
    }
    for (std::int32_t i = first; i < end; ++i) {
      ring[slotAt(writePosition)] = {static_cast<double>(leftIn[i]),
                                     static_cast<double>(rightIn[i])};
      advancePosition(writePosition, 1.0);
    }
    writer = {leftIn, rightIn, end, end, 0};
    return false;
  }

  // ---- Writing ahead ----------------------------------------------------------------------------
  //
  // The literal write pass stores the whole sub-block [start, end) before any frame is read, frame
  // j in slot ws + (j - start) (mod 5000). subBlockFrames keeps it short of the slot rs that the
  // read pass starts from: d = (rs - ws) mod 5000 >= end - start. A steady run reads the ring in
  // order, frame start + m only slots rs + m and rs + m + 1. So while the read pass opens with
  // steady runs, they may write the sub-block as they go, each frame before the pair it belongs
  // to is read (they write whole chunks of writeAheadFrames ahead of the chunk's pairs): a slot
  // rs + m with d + m < 5000 lies past the sub-block's slots and is not written at all, and one
  // with d + m >= 5000 is written by frame start + d + m - 5000, at most start + m - 1, before
  // its first read. Every read sees the slot as the whole pass leaves it, and each output (in
  // place: at the same index) overwrites only an input already written. Any other loop first
  // writes what is left; buffers that overlap in another way, and write positions that are not
  // whole, take the whole pass first.

  // Whether each output channel is an input channel itself or lies apart from both. Conservative:
  // an output lying wholly behind its input would do too, but no host is known to pass one.
  static bool buffersSameOrApart(const Sample* const* inputs, Sample* const* outputs,
                                 std::int32_t frames) noexcept {
    const auto address = [](const Sample* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const auto bytes = static_cast<std::uintptr_t>(frames) * sizeof(Sample);
    for (const Sample* output : {outputs[0], outputs[1]}) {
      for (const Sample* input : {inputs[0], inputs[1]}) {
        const bool apart =
            address(output) + bytes <= address(input) || address(input) + bytes <= address(output);
        if (output != input && !apart) return false;
      }
    }
    return true;
  }

  // ---- Writing ahead under a vibrato
  //
  // The same holds while modulating frames four at a time with a narrow DEPTH (|DEPTH * 0.1| <
  // 0.13): every step is below 0.14164 + half a grid unit, so a frame moves the read position by
  // less than 1.1332 and a chunk of k frames from p reads only slots slot(p) .. slot(p) +
  // ceil(1.1332 k) + 1 (the upper slot of the last frame's taps included). Before a chunk, the
  // writer writes the chunk's own frames (so that in-place outputs overwrite only inputs already
  // in the ring) and every frame of the sub-block whose slot lies in that range: a slot read then
  // holds what the whole pass leaves in it. Writing a frame earlier than the literal pass does
  // not change what any read sees, since the literal pass writes all of them before any read.

  // Writes the sub-block's frames before frame + chunk, and those whose slots a chunk of `chunk`
  // modulating frames from `units` (on grid) may read.
  [[gnu::always_inline]] void writeAheadOfModulating(std::int32_t frame, std::int32_t chunk,
                                                     const Binade& grid,
                                                     std::uint64_t units) noexcept {
    // Only the four-frame code writes ahead of a vibrato, so the processor has AVX2.
    const auto copy = [](const Sample* left, const Sample* right, StereoSlot* to,
                         std::int32_t count) { copyToRingFourAtATime(left, right, to, count); };
    writer.writeBeforeWith(ring, frame + chunk, copy);
    const std::int32_t pending = writer.end - writer.next;
    if (pending <= 0) return;
    const auto firstSlot = static_cast<std::int32_t>(units >> grid.unitsPerSlotShift);
    const std::int32_t reach = Guards::readsWithinReach ? (chunk * 11332 + 9999) / 10000 + 1 : 1;
    std::int32_t offset = firstSlot - writer.slot;  // of the first slot read, from the next write
    if (offset < 0) offset += ringSlots;
    std::int32_t needed = 0;
    if (offset < pending) {
      needed = std::min(pending, offset + reach + 1);
    } else if (offset + reach >= ringSlots) {
      needed = std::min(pending, offset + reach - ringSlots + 1);
    }
    writer.writeBeforeWith(ring, writer.next + needed, copy);
  }

  EngineControl control;
  StereoRing& ring;
  SlotWriter<Sample> writer{};  // the sub-block's write pass, as far as it has gone
  const std::int32_t delaySamples;
  const double lfoDepth;  // DEPTH times the LFO's scale: the literal product, the same each frame
  const double keyOnLevel;
  const double keyOffLevel;
  const bool wideTaps;  // sum the taps of four frames side by side (AVX2)
  Extremes extremes;
  WideExtremes wideExtremes;  // the four-frame runs' own, merged into extremes at the end
  Binade binade;              // of the last read position that took the binade-grid closed form
};

}  // namespace engine

template <typename Guards>
template <typename Sample>
void GuardedOnsetVibratoEngine<Guards>::render(const Sample* const* inputs, Sample* const* outputs,
                                               std::int32_t frames,
                                               const double* hostSamplePosition,
                                               const EngineParameters& parameters) noexcept {
  // Rewind test: empty the ring unless the transport position has not gone back (a NaN position
  // compares false and clears too). Without a position there is nothing to test.
  if (hostSamplePosition != nullptr) {
    const double previousPosition = control_.transportPosition;
    const double position = *hostSamplePosition;
    control_.transportPosition = position;
    if (!(position >= previousPosition))
      std::fill_n(ring_, engine::ringSlots, engine::StereoSlot{});
  }
  engine::RenderCall<Guards, Sample> call(control_, ring_, parameters);
  control_ = call.run(inputs, outputs, frames);
}

}  // namespace vexal
