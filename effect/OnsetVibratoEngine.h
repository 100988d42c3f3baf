// The fast rendering engine of the onset-vibrato effect, the one the effect runs: two rings read
// back 256 frames late as the mean of eight taps, an onset detector, a countdown with glide, a
// triangle LFO that varies the read speed, and a release at block end. It knows nothing of the
// plug-in interface; each plug-in format asks its host for the sample position and forwards it.
//
// It gives the same bits as LiteralEngine, the algorithm written step by step, for every input,
// parameter value, block pattern and sample type (NaN outputs equal as NaNs). Each frame's control
// step is the literal one; each state runs in a loop of its own that leaves out the tests that
// state cannot need; and only where a closed form provably gives the literal result does it
// replace the chain of eight dependent position additions. The literal engine keeps code of its
// own on purpose (advancePosition, slotAt, countDown, ...): it is the oracle the tests hold this
// engine to, so a slip in one cannot hide in the other.
//
// This file holds the whole engine: the elementary steps, the closed forms with the argument for
// each one's exactness, the loop of each state and the choice between them
// (RenderCall::readFrames). Positions are doubles in round-to-nearest-even; ulp(x) is the spacing
// of the doubles at x.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effect/EngineConstants.h"
#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "effect/FourFramesAvx2.h"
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

// ---- Elementary steps, each the literal operation -----------------------------------------------

// Add the step and wrap once at the ring length. The wrap is rare; without the hint clang makes
// it a branchless select on the position's dependency chain.
inline void advancePosition(double& position, double step) noexcept {
  position += step;
  if (position >= ringLength) [[unlikely]] {
    position -= ringLength;
  }
}

// A position becomes a ring index by truncation toward zero.
inline std::int32_t slotAt(double position) noexcept { return static_cast<std::int32_t>(position); }

// A position that is a slot number: whole and in 0..4999.
inline bool isWholeSlot(double position) noexcept {
  return position >= 0.0 && position < ringLength &&
         position == static_cast<double>(slotAt(position));
}

// The countdown's "subtract 1", kept from overflowing: a countdown of INT32_MIN stays there and,
// like every count <= 1, starts the vibrato on the onset frame.
inline void countDown(std::int32_t& countdown) noexcept {
  if (countdown > std::numeric_limits<std::int32_t>::min()) {
    --countdown;
  }
}

// The tap step for a modulation (its own statement: no contraction). A step outside
// (0, ringLength) would send a tap out of the ring; it becomes the unmodulated step.
inline double tapStepFor(double modulation) noexcept {
  double step = (modulation + 1.0) * unmodulatedTapStep;
  if (!(step > 0.0 && step < ringLength)) [[unlikely]] {
    step = unmodulatedTapStep;
  }
  return step;
}

// The block's extremes of the first-tap values, tracked across the whole call; lane 0 left, lane 1
// right. They start at +0.0 and change only to a strictly greater (smaller) value, so they are
// never NaN or -0.0, and merging partial extremes in any order gives the literal result.
struct Extremes {
  __m128d highest = _mm_setzero_pd();
  __m128d lowest = _mm_setzero_pd();

  // _mm_max_pd(x, m) is "x > m ? x : m" and _mm_min_pd(x, m) "x < m ? x : m" in each lane (a NaN
  // x leaves m): exactly the literal update, with no branch on the signal.
  void include(__m128d frame) noexcept {
    highest = _mm_max_pd(frame, highest);
    lowest = _mm_min_pd(frame, lowest);
  }

  // The release test: every extreme strictly inside the KEYOFF level (false for a NaN level).
  bool within(double keyOffLevel) const noexcept {
    const __m128d inside = _mm_and_pd(_mm_cmplt_pd(highest, _mm_set1_pd(keyOffLevel)),
                                      _mm_cmpgt_pd(lowest, _mm_set1_pd(-keyOffLevel)));
    return _mm_movemask_pd(inside) == 0b11;
  }
};

// ---- The write pass from a whole slot -----------------------------------------------------------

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
};

// ---- Steady runs: two frames per register, no position chain ------------------------------------
//
// Exactness. Let p >= 0, p + n < 5000 and p + n a double (n whole), and let the step be 1/8 with
// no glide (idle, or counting down with p on the target). Every p + k (k <= n) is a multiple of
// ulp(p + n), hence a double, so frame k starts exactly at p + k; and its eight additions of 1/8
// are exact with the same split q (the whole eighths in p's fraction) as the first frame's (see
// oneEighthTaps): frame k sums slot base + k (8 - q) times, then slot base + k + 1 q times. Each
// lane below performs exactly these additions in this order, so its sums carry the literal bits.

// One lane pair's eight-tap sum: the first tap, then taps 1..7 on the slot while j + q < 8.
template <std::int32_t q>
inline __m128d sumOfEightTaps(__m128d onSlot, __m128d onNextSlot) noexcept {
  __m128d sum = onSlot;
  for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
    sum = _mm_add_pd(sum, tap + q < tapsPerFrame ? onSlot : onNextSlot);
  }
  return sum;
}

// |x| > k is "x > k or x < -k" for every k, NaN and negative included: the onset test on four
// first taps at once.
inline bool anyOnset(__m128d left, __m128d right, __m128d keyOnLevel) noexcept {
  const __m128d signBit = _mm_set1_pd(-0.0);
  const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(_mm_andnot_pd(signBit, left), keyOnLevel),
                                   _mm_cmpgt_pd(_mm_andnot_pd(signBit, right), keyOnLevel));
  return _mm_movemask_pd(beyond) != 0;
}

// A run's frames: `frames` of them (even; firstSlot + frames < ringSlots) from slot firstSlot on,
// whose read positions hold `q` whole eighths in their fraction. When idle (stopAtOnset) the run
// stops before the first pair of frames that holds an onset.
struct SteadyRun {
  StereoRing& ring;
  std::int32_t firstFrame;  // the call's frame that the run starts with
  std::int32_t firstSlot;
  std::int32_t q;
  std::int32_t frames;
  bool stopAtOnset;
  double keyOnLevel;
};

template <typename Sample>
struct SteadyRunResult {
  std::int32_t frames;        // frames done, even
  Extremes extremes;          // the extremes updated with those frames' first taps
  SlotWriter<Sample> writer;  // where the sub-block's write pass has got to
};

// A steady run writes its frames a chunk of this many at a time, before it reads them: a few
// cache lines of the ring per step keep the write loop short and its stores well ahead of the
// reads that follow.
inline constexpr std::int32_t writeAheadFrames = 32;

// The extremes and the writer go in and out by value, so that the caller's locals never have their
// address taken. The writer writes each chunk of frames ("Writing ahead") before they are read.
template <std::int32_t q, typename Sample>
SteadyRunResult<Sample> renderSteadyPairs(const SteadyRun& run, Extremes extremes,
                                          SlotWriter<Sample> writer, Sample* leftOut,
                                          Sample* rightOut) noexcept {
  const __m128d keyOn = _mm_set1_pd(run.keyOnLevel);
  const __m128d weight = _mm_set1_pd(tapWeight);
  // Each lane's own extremes (left and right apart), merged into the call's at the end.
  Extremes leftLanes{_mm_unpacklo_pd(extremes.highest, extremes.highest),
                     _mm_unpacklo_pd(extremes.lowest, extremes.lowest)};
  Extremes rightLanes{_mm_unpackhi_pd(extremes.highest, extremes.highest),
                      _mm_unpackhi_pd(extremes.lowest, extremes.lowest)};
  std::int32_t frame = 0;
  for (std::int32_t chunkEnd = 0; frame < run.frames; frame += 2) {
    if (frame == chunkEnd) {
      chunkEnd = std::min(run.frames, frame + writeAheadFrames);
      writer.writeBefore(run.ring, run.firstFrame + chunkEnd);
    }
    const std::int32_t slot = run.firstSlot + frame;
    __m128d left, right;
    loadTwoFrames(run.ring + slot, left, right);
    if (run.stopAtOnset && anyOnset(left, right, keyOn)) break;
    leftLanes.include(left);
    rightLanes.include(right);
    __m128d nextLeft = left, nextRight = right;
    if constexpr (q > 0) loadTwoFrames(run.ring + slot + 1, nextLeft, nextRight);
    storePair(leftOut + frame, _mm_mul_pd(sumOfEightTaps<q>(left, nextLeft), weight));
    storePair(rightOut + frame, _mm_mul_pd(sumOfEightTaps<q>(right, nextRight), weight));
  }
  // Back to one register per extreme (lane 0 left, lane 1 right), each frame's lane in turn.
  extremes.highest =
      _mm_max_pd(_mm_unpacklo_pd(leftLanes.highest, rightLanes.highest), extremes.highest);
  extremes.highest =
      _mm_max_pd(_mm_unpackhi_pd(leftLanes.highest, rightLanes.highest), extremes.highest);
  extremes.lowest =
      _mm_min_pd(_mm_unpacklo_pd(leftLanes.lowest, rightLanes.lowest), extremes.lowest);
  extremes.lowest =
      _mm_min_pd(_mm_unpackhi_pd(leftLanes.lowest, rightLanes.lowest), extremes.lowest);
  return {frame, extremes, writer};
}

template <typename Sample>
SteadyRunResult<Sample> renderSteadyRun(const SteadyRun& run, Extremes extremes,
                                        SlotWriter<Sample> writer, Sample* leftOut,
                                        Sample* rightOut) noexcept {
  switch (run.q) {
    case 0: return renderSteadyPairs<0>(run, extremes, writer, leftOut, rightOut);
    case 1: return renderSteadyPairs<1>(run, extremes, writer, leftOut, rightOut);
    case 2: return renderSteadyPairs<2>(run, extremes, writer, leftOut, rightOut);
    case 3: return renderSteadyPairs<3>(run, extremes, writer, leftOut, rightOut);
    case 4: return renderSteadyPairs<4>(run, extremes, writer, leftOut, rightOut);
    case 5: return renderSteadyPairs<5>(run, extremes, writer, leftOut, rightOut);
    case 6: return renderSteadyPairs<6>(run, extremes, writer, leftOut, rightOut);
    default: return renderSteadyPairs<7>(run, extremes, writer, leftOut, rightOut);
  }
}

// ---- The binade of a position and its grid
// --------------------------------------------------------

// The binade [bottom, 2 * bottom) of a position >= 1 and its grid: every double in it is a
// multiple of grid = bottom * 2^-52, and every such multiple below 2 * bottom is a double. In
// units of the grid a position is its significand with the leading one, a 53-bit integer.
struct Binade {
  double bottom = 0.0;  // zero until the first use: contains nothing
  double top = 0.0;
  double end = 0.0;       // where a frame must end, exclusive: min(top, ringLength)
  double halfGrid = 0.0;  // half the spacing of the doubles in the binade
  std::uint64_t bottomBits = 0;
  std::int32_t unitsPerSlotShift = 0;  // slot = units >> this (52 minus the binade's exponent)

  bool contains(double position) const noexcept { return position >= bottom && position < top; }

  static Binade of(double position) noexcept {
    constexpr std::uint64_t exponentMask = 0x7FF0000000000000u;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(position) & exponentMask;
    const double bottom = std::bit_cast<double>(bits);
    const auto exponent = static_cast<std::int32_t>(bits >> 52) - 1023;
    return Binade{bottom,           2.0 * bottom, std::fmin(2.0 * bottom, ringLength),
                  bottom * 0x1p-53, bits,         52 - exponent};
  }

  static constexpr std::uint64_t bottomUnits = std::uint64_t{1} << 52;  // the bottom's units
  static constexpr std::uint64_t topUnits = std::uint64_t{1} << 53;

  static std::uint64_t unitsOf(double position) noexcept {
    constexpr std::uint64_t fractionMask = 0x000FFFFFFFFFFFFFu;
    return (std::bit_cast<std::uint64_t>(position) & fractionMask) | bottomUnits;
  }

  // The double at `units` (bottomUnits <= units < topUnits): the binade's exponent, the units'
  // fraction bits.
  double positionAt(std::uint64_t units) const noexcept {
    return std::bit_cast<double>(bottomBits + (units - bottomUnits));
  }

  // end in units: exact, end being a multiple of the grid (5000 is one for every grid <= 8).
  std::uint64_t endUnits() const noexcept {
    return static_cast<std::uint64_t>(end / (bottom * 0x1p-52));
  }
};

// The glide step 0.02 is never exactly halfway between two grid points of a binade [B, 2B) with
// 1 <= B <= 4096: its lowest set bit (2^-58) lies below half of every such grid (2^-53 * B), so
// its remainder modulo the grid is never the half grid, and p + 0.02 rounds to p + e, e the step
// rounded to the grid, whatever the parity of p.
constexpr bool glideNeverTies() {
  for (double bottom = 1.0; bottom <= 4096.0; bottom *= 2.0) {
    const double e = (bottom + glideStep) - bottom;
    const double off = glideStep > e ? glideStep - e : e - glideStep;
    if (off == bottom * 0x1p-53) return false;
  }
  return true;
}
static_assert(glideNeverTies());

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

  // ---- Writing ahead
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

  // Read pass of frames first .. end - 1. Which loop renders the next frames, and why it gives
  // the literal bits:
  //
  //  state and condition                       loop              exact because
  //  modulating (no frame leaves state 2; only  modulatingFrames  the literal frame; the onset
  //    the release at the call's end does)                        test and countdown that it
  //                                                               leaves out do nothing in 2
  //  idle, or counting down on the target with  renderSteadyRun   "Steady runs" above; when
  //    countdown > 1 (no glide): step 1/8, a    (two frames per   idle it stops before a pair
  //    run of >= 2 frames inside the ring with  register)         of frames with an onset
  //    p + n a double
  //  counting down off the target, countdown    glidingFrames     the literal frame; no onset
  //    > 1                                                        or vibrato start can happen
  //  anything else (an onset, the vibrato       literalFrame      the literal control step
  //    start, a run's end at a ring or binade
  //    edge)
  //
  // Every frame outside a steady run sums its seven further taps with sevenTaps: the closed
  // form for steps of 1/8 (oneEighthTaps) or for a step inside one binade (binadeGridTaps) where
  // its condition holds, otherwise the literal walk.
  [[gnu::always_inline]] void readFrames(Sample* leftOut, Sample* rightOut, std::int32_t first,
                                         std::int32_t end) noexcept {
    for (std::int32_t i = first; i < end;) {
      if (control.engineState == modulating) {
        writer.writeAll(ring);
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

  // ---- The loop of each state
  // --------------------------------------------------------------------

  // Frames first .. end - 1 in state 2: no onset test, no countdown, the tap step from the LFO.
  // Four frames side by side (AVX2) or one by one on the binade's grid where their conditions
  // hold, the literal frame where not.
  [[gnu::always_inline]] void modulatingFrames(Sample* leftOut, Sample* rightOut,
                                               std::int32_t first, std::int32_t end) noexcept {
    for (std::int32_t i = first; i < end;) {
      if (wideTaps) i = modulatingFourAtATime(leftOut, rightOut, i, end);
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

  // Modulating frames from `first` on, four at a time side by side (FourFramesAvx2.h), while the
  // LFO keeps its direction and the frames stay on one binade's grid; returns the frame after the
  // last one done.
  std::int32_t modulatingFourAtATime(Sample* leftOut, Sample* rightOut, std::int32_t first,
                                     std::int32_t end) noexcept {
    const double start = control.readPosition;
    const std::int32_t direction = control.lfoDirection;
    const std::int32_t accumulator = control.lfoAccumulator;
    if (!(start >= 1.0 && start < ringLength) || (direction != 1 && direction != -1)) return first;
    // Frames before the LFO turns, and inside the table.
    std::int32_t frames = std::min(end - first, lfoHalfPeriod - 1 - control.lfoPhaseCount);
    const std::int32_t tableRoom =
        direction > 0 ? lowestTabled - 1 - accumulator : accumulator + lowestTabled;
    frames = std::min(frames, tableRoom);
    if (frames < 4 || accumulator < -lowestTabled || accumulator >= lowestTabled) return first;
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
    const std::int32_t done =
        direction > 0
            ? (narrowDepth ? modulatingFramesFourAtATime<Guards, +1, true>(
                                 run, frames, leftOut + first, rightOut + first, wideExtremes)
                           : modulatingFramesFourAtATime<Guards, +1, false>(
                                 run, frames, leftOut + first, rightOut + first, wideExtremes))
            : (narrowDepth ? modulatingFramesFourAtATime<Guards, -1, true>(
                                 run, frames, leftOut + first, rightOut + first, wideExtremes)
                           : modulatingFramesFourAtATime<Guards, -1, false>(
                                 run, frames, leftOut + first, rightOut + first, wideExtremes));
    if (done == 0) return first;
    control.readPosition = positionAt(grid, run.units);
    control.lfoPhaseCount += done;
    control.lfoAccumulator = run.accumulator;
    control.modulation = lfoDepth * triangleAt(run.accumulator);
    advanceTarget(done);
    return first + done;
  }

  // Modulating frames from `first` on while each stays on one binade's grid; returns the frame
  // after the last one done. Each frame is the literal one with its position arithmetic done in
  // grid units ("A run on the binade's grid" below): the LFO and the tap step as stepLfo and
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

  // The release test reads the extremes only through Extremes::within, which asks the same of
  // every lane: both lanes take the four-frame runs' extremes of both channels.
  void mergeWideExtremes() noexcept {
    for (std::int32_t lane = 0; lane < 4; ++lane) {
      extremes.highest = _mm_max_pd(_mm_set1_pd(wideExtremes.highest[lane]), extremes.highest);
      extremes.lowest = _mm_min_pd(_mm_set1_pd(wideExtremes.lowest[lane]), extremes.lowest);
    }
  }

  // The bound of a run without the binade's top (a test's guard-off engine), as binadeGridTaps
  // has it: every tap stays in the ring; past the top the units are no longer the doubles' grid.
  static std::uint64_t relaxedEndUnits(const Binade& grid) noexcept {
    return static_cast<std::uint64_t>(std::fmin(2.0 * grid.top, ringLength) /
                                      (grid.bottom * 0x1p-52));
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
  // step for all (the modulation cannot change). Returns the frame after the last one done: it
  // stops early when the read position reaches the target, where steady runs take over.
  [[gnu::always_inline]] std::int32_t glidingFrames(Sample* leftOut, Sample* rightOut,
                                                    std::int32_t first, std::int32_t end) noexcept {
    const double step = tapStepFor(control.modulation);
    Extremes frameExtremes = extremes;  // as in modulatingFrames
    std::int32_t i = first;
    while (i < end) {
      __m128d sums = loadFrame(ring[slotAt(control.readPosition)]);
      frameExtremes.include(sums);
      countDown(control.delayCountdown);
      glide();
      sevenTaps(step, sums);
      finishFrame(leftOut, rightOut, i, sums);
      ++i;
      if (control.readPosition == control.targetPosition) [[unlikely]] {
        break;
      }
    }
    extremes = frameExtremes;
    return i;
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
    // exact: p + n and n are multiples of ulp(p + n) <= 1 when p + n is a double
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

  // ---- The seven further taps of one frame
  // ---------------------------------------------------------
  //
  // All three ways start from the read position that the frame's control step left (after the
  // glide or the snap to the target), add the taps at one to seven steps past it to the sums and
  // leave the read position eight steps on. A closed form returns false, touching nothing, when
  // its condition fails.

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
  // (p + 1) - 1 == p), p is a multiple of ulp(p + 1) and so is every partial sum p + j/8, each
  // of which is then a double: all eight additions are exact, and a wrap (only when p >= 4999)
  // subtracts 5000 once, exactly. Tap j lies at p + j/8, which reaches the next slot exactly when
  // j + q >= 8, q being the whole eighths in p's fraction; the frame ends at p + 1, wrapped once.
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
