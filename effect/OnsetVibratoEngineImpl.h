// The fast engine's render call. Included by OnsetVibratoEngine.cpp, which instantiates it with
// all guards, and by the tests, which instantiate it with single guards switched off.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effect/EngineArithmetic.h"
#include "effect/ExactTapSums.h"
#include "effect/OnsetVibratoEngine.h"
#include "effect/SteadyRun.h"

namespace vexal {
namespace engine {

// Four frames into four stereo slots, the channels interleaved; the conversions are exact, as the
// static_cast's (double samples go into float slots only when every one of them fits; see
// RingStore).
inline void copyFourToRing(const float* left, const float* right, StereoSlot<float>* to) noexcept {
  const __m128 l = _mm_loadu_ps(left);
  const __m128 r = _mm_loadu_ps(right);
  _mm_storeu_ps(&to[0].left, _mm_unpacklo_ps(l, r));
  _mm_storeu_ps(&to[2].left, _mm_unpackhi_ps(l, r));
}
inline void copyFourToRing(const double* left, const double* right,
                           StereoSlot<float>* to) noexcept {
  const __m128 l =
      _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(left)), _mm_cvtpd_ps(_mm_loadu_pd(left + 2)));
  const __m128 r =
      _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(right)), _mm_cvtpd_ps(_mm_loadu_pd(right + 2)));
  _mm_storeu_ps(&to[0].left, _mm_unpacklo_ps(l, r));
  _mm_storeu_ps(&to[2].left, _mm_unpackhi_ps(l, r));
}
inline void storeTwoFrames(__m128d left, __m128d right, StereoSlot<double>* to) noexcept {
  _mm_store_pd(&to[0].left, _mm_unpacklo_pd(left, right));
  _mm_store_pd(&to[1].left, _mm_unpackhi_pd(left, right));
}
inline void copyFourToRing(const float* left, const float* right, StereoSlot<double>* to) noexcept {
  const __m128 l = _mm_loadu_ps(left);
  const __m128 r = _mm_loadu_ps(right);
  storeTwoFrames(_mm_cvtps_pd(l), _mm_cvtps_pd(r), to);
  storeTwoFrames(_mm_cvtps_pd(_mm_movehl_ps(l, l)), _mm_cvtps_pd(_mm_movehl_ps(r, r)), to + 2);
}
inline void copyFourToRing(const double* left, const double* right,
                           StereoSlot<double>* to) noexcept {
  storeTwoFrames(_mm_loadu_pd(left), _mm_loadu_pd(right), to);
  storeTwoFrames(_mm_loadu_pd(left + 2), _mm_loadu_pd(right + 2), to + 2);
}

// A frame's two sums times the tap weight, into the outputs; the narrowing to float rounds as
// the cast does.
inline void storeFrame(double* leftOut, double* rightOut, __m128d frame) noexcept {
  _mm_storel_pd(leftOut, frame);
  _mm_storeh_pd(rightOut, frame);
}
inline void storeFrame(float* leftOut, float* rightOut, __m128d frame) noexcept {
  const __m128 narrowed = _mm_cvtpd_ps(frame);
  _mm_store_ss(leftOut, narrowed);
  _mm_store_ss(rightOut, _mm_shuffle_ps(narrowed, narrowed, 1));
}

// A position that is a slot number: whole and in 0..4999.
inline bool isWholeSlot(double position) noexcept {
  return position >= 0.0 && position < ringLength &&
         position == static_cast<double>(slotAt(position));
}

// One render call: the engine's fields in locals, loaded at the start and stored back at the end.
// Slot is the ring's sample type (float or double; see RingStore). A frame's two channels travel
// together in one register, lane 0 left and lane 1 right; each lane computes what the literal
// engine computes for its channel.
template <typename Guards, typename Sample, typename Slot>
class RenderCall {
 public:
  RenderCall(EngineControl& state, StereoRing<Slot>& stereoRing,
             const EngineParameters& parameters) noexcept
      : ring(stereoRing),
        writePosition(state.writePosition),
        readPosition(state.readPosition),
        targetPosition(state.targetPosition),
        delayCountdown(state.delayCountdown),
        lfoDirection(state.lfoDirection),
        lfoPhaseCount(state.lfoPhaseCount),
        lfoAccumulator(state.lfoAccumulator),
        engineState(state.engineState),
        modulation(state.modulation),
        delaySamples(parameters.delaySamples),
        lfoDepth(parameters.depthAmount * lfoScale),
        keyOnLevel(parameters.keyOnLevel),
        keyOffLevel(parameters.keyOffLevel) {}

  void storeInto(EngineControl& state) const noexcept {
    state.writePosition = writePosition;
    state.readPosition = readPosition;
    state.targetPosition = targetPosition;
    state.delayCountdown = delayCountdown;
    state.lfoDirection = lfoDirection;
    state.lfoPhaseCount = lfoPhaseCount;
    state.lfoAccumulator = lfoAccumulator;
    state.engineState = engineState;
    state.modulation = modulation;
  }

  // Write pass of frames first .. end - 1. This and readFrames are forced inline into the render
  // call, so that the fields above live in registers rather than in this object.
  [[gnu::always_inline]] void writeFrames(const Sample* leftIn, const Sample* rightIn,
                                          std::int32_t first, std::int32_t end) noexcept {
    if (!writesAsSlotCounts()) {
      for (std::int32_t i = first; i < end; ++i) {
        ring[slotAt(writePosition)] = {static_cast<Slot>(leftIn[i]), static_cast<Slot>(rightIn[i])};
        advancePosition(writePosition, 1.0);
      }
      return;
    }
    // A whole write position advances by exact additions of 1.0: consecutive slots, wrapping
    // once from 4999 to 0, written as plain copies, four samples per step where they fill one.
    std::int32_t slot = slotAt(writePosition);
    for (std::int32_t i = first; i < end;) {
      const std::int32_t count = std::min(end - i, ringSlots - slot);
      std::int32_t k = 0;
      for (; k + 4 <= count; k += 4) {
        copyFourToRing(leftIn + i + k, rightIn + i + k, ring + slot + k);
      }
      for (; k < count; ++k) {
        ring[slot + k] = {static_cast<Slot>(leftIn[i + k]), static_cast<Slot>(rightIn[i + k])};
      }
      i += count;
      slot = slot + count == ringSlots ? 0 : slot + count;
    }
    writePosition = slot;
  }

  // Read pass of frames first .. end - 1: the modulating loop for state 2, runs of steady frames
  // where they apply, the gliding loop while the countdown glides, single frames otherwise.
  [[gnu::always_inline]] void readFrames(Sample* leftOut, Sample* rightOut, std::int32_t first,
                                         std::int32_t end) noexcept {
    for (std::int32_t i = first; i < end;) {
      if (engineState == modulating) {  // no frame leaves state 2: the rest of the pass
        renderModulatingFrames(leftOut, rightOut, i, end);
        return;
      }
      const std::int32_t runFrames = steadyRunLength(end - i);
      if (runFrames > 0) {
        const SteadyRunInput<Slot> run{ring,      slotAt(readPosition), eighthsInRun(),
                                       runFrames, engineState == idle,  keyOnLevel};
        const SteadyRunResult result = renderSteadyRun(run, extremes, leftOut + i, rightOut + i);
        const std::int32_t done = result.frames;
        if (done > 0) {
          extremes = result.extremes;
          finishSteadyRun(done);
          i += done;
          continue;
        }
      }
      if (const std::int32_t glideFrames = glideFramesAhead(end - i); glideFrames > 0) {
        i = renderGlidingFrames(leftOut, rightOut, i, i + glideFrames);
        continue;
      }
      renderFrame(leftOut, rightOut, i);
      ++i;
    }
  }

  // Release, once per call, on the extremes of the whole call.
  // Frames the next sub-block may hold (see subBlockFrames).
  std::int32_t nextSubBlockFrames(std::int32_t remaining) const noexcept {
    return subBlockFrames(writePosition, readPosition, remaining);
  }

  void releaseIfQuiet() noexcept {
    if (extremes.within(keyOffLevel) && engineState == modulating) {
      modulation = 0.0;
      engineState = idle;
    }
  }

 private:
  // ---- Frames of one state: the control step without the tests it cannot need ---------------

  // Frames first .. end - 1 in state 2. Nothing in a frame leaves state 2 (only the release at
  // the end of the call does), so there is no onset test and no countdown, and the tap step is
  // found from the LFO alone.
  [[gnu::always_inline]] void renderModulatingFrames(Sample* leftOut, Sample* rightOut,
                                                     std::int32_t first,
                                                     std::int32_t end) noexcept {
    Extremes frameExtremes = extremes;  // a local of the loop: clang keeps it in registers
    for (std::int32_t i = first; i < end; ++i) {
      __m128d sums = loadFrame(ring[slotAt(readPosition)]);
      frameExtremes.include(sums);
      stepLfo();
      addSevenTaps(tapStepFor(modulation), sums);
      finishFrame(leftOut, rightOut, i, sums);
    }
    extremes = frameExtremes;
  }

  // How many of the next frames (at most available) go through renderGlidingFrames: counting
  // down with the countdown staying at 1 or above, so that no frame starts the vibrato, and the
  // read position off the target (on it, a steady run goes first). 0 if none.
  std::int32_t glideFramesAhead(std::int32_t available) const noexcept {
    if (engineState != countingDown || readPosition == targetPosition) return 0;
    if (!Guards::countdownStaysPositive) return available;  // tests only
    return delayCountdown > 1 ? std::min(available, delayCountdown - 1) : 0;
  }

  // Frames first .. end - 1 counting down and gliding (see glideFramesAhead); returns the frame
  // after the last one done: it stops early when the read position reaches the target. With the
  // state fixed, the step is the same for every frame.
  [[gnu::always_inline]] std::int32_t renderGlidingFrames(Sample* leftOut, Sample* rightOut,
                                                          std::int32_t first,
                                                          std::int32_t end) noexcept {
    const double step = tapStepFor(modulation);
    Extremes frameExtremes = extremes;  // as in renderModulatingFrames
    std::int32_t i = first;
    while (i < end) {
      __m128d sums = loadFrame(ring[slotAt(readPosition)]);
      frameExtremes.include(sums);
      countDown(delayCountdown);
      glide();
      addSevenTaps(step, sums);
      finishFrame(leftOut, rightOut, i, sums);
      ++i;
      if (readPosition == targetPosition) [[unlikely]] {
        break;
      }
    }
    extremes = frameExtremes;
    return i;
  }

  // The hints keep clang from turning the glide into selects on the read position's chain;
  // either way is common, and the branch predictor follows the pattern.
  [[gnu::always_inline]] void glide() noexcept {
    if (targetPosition > readPosition) [[unlikely]] {
      readPosition += glideStep;
    }
    if (targetPosition < readPosition) [[unlikely]] {
      readPosition -= glideStep;
    }
  }

  [[gnu::always_inline]] void stepLfo() noexcept {
    ++lfoPhaseCount;
    if (lfoPhaseCount >= lfoHalfPeriod) [[unlikely]] {
      lfoPhaseCount = 0;
      lfoDirection = -lfoDirection;
    }
    lfoAccumulator += lfoDirection;
    const double triangle = static_cast<double>(lfoAccumulator) / triangleDivisor;
    modulation = lfoDepth * triangle;
  }

  // The target's advance and the mean of the eight taps.
  [[gnu::always_inline]] void finishFrame(Sample* leftOut, Sample* rightOut, std::int32_t i,
                                          __m128d sums) noexcept {
    advancePosition(targetPosition, targetStep);
    storeFrame(leftOut + i, rightOut + i, _mm_mul_pd(sums, _mm_set1_pd(tapWeight)));
  }

  // ---- One frame: the literal control step, then the fastest exact way to the seven taps ------

  [[gnu::always_inline]] void renderFrame(Sample* leftOut, Sample* rightOut,
                                          std::int32_t i) noexcept {
    // First tap: the frame's level values and the start of its two tap sums.
    __m128d sums = loadFrame(ring[slotAt(readPosition)]);
    extremes.include(sums);

    // Onset (the state first: outside state 0 the signal's comparisons are not needed, and
    // would be branches on noise): either channel above KEYON or below its negative.
    if (engineState == idle && isOnset(sums)) {
      engineState = countingDown;
      delayCountdown = delaySamples;
    }

    // Countdown: start the vibrato, or glide toward the target (raw positions, no wrap).
    if (engineState == countingDown) {
      countDown(delayCountdown);
      if (delayCountdown <= 0) {
        readPosition = targetPosition;
        lfoDirection = +1;
        lfoPhaseCount = lfoStartPhase;
        lfoAccumulator = 0;
        engineState = modulating;
      } else {
        glide();
      }
    }

    // LFO, from the frame on which the vibrato starts.
    if (engineState == modulating) stepLfo();

    addSevenTaps(tapStepFor(modulation), sums);
    finishFrame(leftOut, rightOut, i, sums);
  }

  bool isOnset(__m128d frame) const noexcept {
    const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(frame, _mm_set1_pd(keyOnLevel)),
                                     _mm_cmplt_pd(frame, _mm_set1_pd(-keyOnLevel)));
    return _mm_movemask_pd(beyond) != 0;
  }

  [[gnu::always_inline]] void addSevenTaps(double step, __m128d& sums) noexcept {
    if (!Guards::stepIsOneEighth || step == unmodulatedTapStep) {
      if (oneEighthStepsAreExact<Guards>(readPosition)) {
        addTapsOneEighth(ring, readPosition, sums);
        return;
      }
    } else if (addTapsOnBinadeGrid<Guards>(ring, readPosition, step, binade, sums)) {
      return;
    }
    addTapsLiteral(ring, readPosition, step, sums);
  }

  // ---- Runs of steady frames
  // ---------------------------------------------------------------------

  // How many of the next frames (at most available) can go as one steady run: 0 if none.
  // Steady means the step is 1/8 and the read position moves one slot per frame without a glide:
  // idle (the run stops early at an onset), or counting down on the target with the countdown
  // staying above zero. The run ends below the top of the ring and, when its end would not be a
  // double, below the top of the read position's binade, where every p + k is a double.
  std::int32_t steadyRunLength(std::int32_t available) const noexcept {
    if (Guards::stepIsOneEighth && tapStepFor(modulation) != unmodulatedTapStep) return 0;
    std::int32_t frames = available;
    if (engineState == countingDown) {
      if (delayCountdown <= 1) return 0;
      if (Guards::readOnTarget && readPosition != targetPosition) return 0;
      frames = std::min(frames, delayCountdown - 1);
    } else if (engineState != idle) {
      return 0;
    }
    if (!(readPosition >= 0.0 && readPosition < ringLength)) return 0;
    frames = evenFrames(std::min(frames, ringSlots - 1 - slotAt(readPosition)));
    if (Guards::runPositionsExact && !runEndIsExact(frames)) {
      if (readPosition < 1.0) return 0;
      const double roomInBinade = Binade::of(readPosition).top - readPosition;  // exact
      frames = evenFrames(std::min(frames, static_cast<std::int32_t>(std::ceil(roomInBinade)) - 1));
      if (!runEndIsExact(frames)) return 0;
    }
    return frames >= 2 ? frames : 0;
  }

  static std::int32_t evenFrames(std::int32_t frames) noexcept { return frames & ~1; }

  bool runEndIsExact(std::int32_t frames) const noexcept {
    const double end = readPosition + frames;
    return end - frames == readPosition;  // exact: end and frames are multiples of ulp(end) <= 1
  }

  std::int32_t eighthsInRun() const noexcept {
    return eighthsInFraction(readPosition, slotAt(readPosition));
  }

  void finishSteadyRun(std::int32_t frames) noexcept {
    readPosition += frames;                                     // exact under the run's condition
    if (engineState == countingDown) delayCountdown -= frames;  // stays >= 1
    if (!Guards::wholePositions || isWholeSlot(targetPosition)) {
      // A whole target plus a whole count below 5000: exact, wrapping at most once.
      targetPosition += frames;
      if (targetPosition >= ringLength) targetPosition -= ringLength;
    } else {
      for (std::int32_t k = 0; k < frames; ++k) advancePosition(targetPosition, targetStep);
    }
  }

  bool writesAsSlotCounts() const noexcept {
    if (!(writePosition >= 0.0 && writePosition < ringLength)) return false;
    return !Guards::wholePositions || isWholeSlot(writePosition);
  }

  StereoRing<Slot>& ring;
  double writePosition;
  double readPosition;
  double targetPosition;
  std::int32_t delayCountdown;
  std::int32_t lfoDirection;
  std::int32_t lfoPhaseCount;
  std::int32_t lfoAccumulator;
  std::int32_t engineState;
  double modulation;

  const std::int32_t delaySamples;
  const double lfoDepth;  // DEPTH times the LFO's scale: the literal product, the same each frame
  const double keyOnLevel;
  const double keyOffLevel;

  Extremes extremes;
  Binade binade;  // of the last read position that took the binade-grid closed form
};

}  // namespace engine

template <typename Guards>
template <typename Sample>
void GuardedOnsetVibratoEngine<Guards>::render(const Sample* const* inputs, Sample* const* outputs,
                                               std::int32_t frames, const double* hostSamplePosition,
                                               const EngineParameters& parameters) noexcept {
  using namespace engine;

  // Rewind test: empty both rings unless the transport position has not gone back (a NaN
  // position compares false and clears too). Without a position there is nothing to test.
  if (hostSamplePosition != nullptr) {
    const double previousPosition = control_.transportPosition;
    const double position = *hostSamplePosition;
    control_.transportPosition = position;
    if (!(position >= previousPosition)) rings_.clear();
  }

  rings_.prepareFor(inputs, frames);
  if (rings_.isNarrow()) {
    renderWithRing(inputs, outputs, frames, rings_.narrow(), parameters);
  } else {
    renderWithRing(inputs, outputs, frames, rings_.wide(), parameters);
  }
  rings_.finishCall();
}

template <typename Guards>
template <typename Sample, typename Slot>
void GuardedOnsetVibratoEngine<Guards>::renderWithRing(
    const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
    engine::StereoRing<Slot>& ring, const EngineParameters& parameters) noexcept {
  using namespace engine;
  RenderCall<Guards, Sample, Slot> call(control_, ring, parameters);
  // With frames <= 0 this loop does not run. Each sub-block is written whole before it is read,
  // so in-place buffers work: its outputs overwrite only inputs that are already in the rings.
  for (std::int32_t start = 0; start < frames;) {
    const std::int32_t end = start + call.nextSubBlockFrames(frames - start);
    call.writeFrames(inputs[0], inputs[1], start, end);
    call.readFrames(outputs[0], outputs[1], start, end);
    start = end;
  }
  call.releaseIfQuiet();
  call.storeInto(control_);
}

}  // namespace vexal
