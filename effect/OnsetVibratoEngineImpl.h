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

// Four samples into four ring slots; the conversions are exact, as the static_cast's.
inline void copyFourToRing(const float* from, double* to) noexcept {
  const __m128 four = _mm_loadu_ps(from);
  _mm_storeu_pd(to, _mm_cvtps_pd(four));
  _mm_storeu_pd(to + 2, _mm_cvtps_pd(_mm_movehl_ps(four, four)));
}
inline void copyFourToRing(const double* from, double* to) noexcept {
  _mm_storeu_pd(to, _mm_loadu_pd(from));
  _mm_storeu_pd(to + 2, _mm_loadu_pd(from + 2));
}

// A position that is a slot number: whole and in 0..4999.
inline bool isWholeSlot(double position) noexcept {
  return position >= 0.0 && position < ringLength &&
         position == static_cast<double>(slotAt(position));
}

// One render call: the engine's fields in locals, loaded at the start and stored back at the end.
template <typename Guards, typename Sample>
class RenderCall {
 public:
  RenderCall(EngineState& state, const EngineParameters& parameters) noexcept
      : leftRing(state.leftRing),
        rightRing(state.rightRing),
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

  void storeInto(EngineState& state) const noexcept {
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
        const std::int32_t slot = slotAt(writePosition);
        leftRing[slot] = static_cast<double>(leftIn[i]);
        rightRing[slot] = static_cast<double>(rightIn[i]);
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
        copyFourToRing(leftIn + i + k, leftRing + slot + k);
        copyFourToRing(rightIn + i + k, rightRing + slot + k);
      }
      for (; k < count; ++k) {
        leftRing[slot + k] = static_cast<double>(leftIn[i + k]);
        rightRing[slot + k] = static_cast<double>(rightIn[i + k]);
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
        const SteadyRunInput run{leftRing,       rightRing, slotAt(readPosition),
                                 eighthsInRun(), runFrames, engineState == idle,
                                 keyOnLevel};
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
      const std::int32_t slot = slotAt(readPosition);
      double left = leftRing[slot];
      double right = rightRing[slot];
      frameExtremes.include(left, right);
      stepLfo();
      addSevenTaps(tapStepFor(modulation), left, right);
      finishFrame(leftOut, rightOut, i, left, right);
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
      const std::int32_t slot = slotAt(readPosition);
      double left = leftRing[slot];
      double right = rightRing[slot];
      frameExtremes.include(left, right);
      countDown(delayCountdown);
      glide();
      addSevenTaps(step, left, right);
      finishFrame(leftOut, rightOut, i, left, right);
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
                                          double left, double right) noexcept {
    advancePosition(targetPosition, targetStep);
    leftOut[i] = static_cast<Sample>(left * tapWeight);
    rightOut[i] = static_cast<Sample>(right * tapWeight);
  }

  // ---- One frame: the literal control step, then the fastest exact way to the seven taps ------

  [[gnu::always_inline]] void renderFrame(Sample* leftOut, Sample* rightOut,
                                          std::int32_t i) noexcept {
    // First tap: the frame's level values and the start of its two tap sums.
    const std::int32_t slot = slotAt(readPosition);
    double left = leftRing[slot];
    double right = rightRing[slot];
    extremes.include(left, right);

    // Onset (the state first: outside state 0 the signal's comparisons are not needed, and
    // would be branches on noise).
    if (engineState == idle &&
        (left > keyOnLevel || right > keyOnLevel || left < -keyOnLevel || right < -keyOnLevel)) {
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

    addSevenTaps(tapStepFor(modulation), left, right);
    finishFrame(leftOut, rightOut, i, left, right);
  }

  [[gnu::always_inline]] void addSevenTaps(double step, double& left, double& right) noexcept {
    if (!Guards::stepIsOneEighth || step == unmodulatedTapStep) {
      if (oneEighthStepsAreExact<Guards>(readPosition)) {
        addTapsOneEighth(leftRing, rightRing, readPosition, left, right);
        return;
      }
    } else if (addTapsOnBinadeGrid<Guards>(leftRing, rightRing, readPosition, step, binade, left,
                                           right)) {
      return;
    }
    addTapsLiteral(leftRing, rightRing, readPosition, step, left, right);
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

  Ring& leftRing;
  Ring& rightRing;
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
                                               std::int32_t frames, const TransportInfo* transport,
                                               const EngineParameters& parameters) noexcept {
  using namespace engine;

  // Rewind test: empty both rings unless the transport position has not gone back (a NaN
  // position compares false and clears too). Without a record there is nothing to test.
  if (transport != nullptr) {
    const double previousPosition = state_.transportPosition;
    const double position = transport->samplePosition;
    state_.transportPosition = position;
    if (!(position >= previousPosition)) {
      std::fill_n(state_.leftRing, ringSlots, 0.0);
      std::fill_n(state_.rightRing, ringSlots, 0.0);
    }
  }

  RenderCall<Guards, Sample> call(state_, parameters);
  // With frames <= 0 this loop does not run. Each sub-block is written whole before it is read,
  // so in-place buffers work: its outputs overwrite only inputs that are already in the rings.
  for (std::int32_t start = 0; start < frames;) {
    const std::int32_t end =
        start + call.nextSubBlockFrames(frames - start);
    call.writeFrames(inputs[0], inputs[1], start, end);
    call.readFrames(outputs[0], outputs[1], start, end);
    start = end;
  }
  call.releaseIfQuiet();
  call.storeInto(state_);
}

}  // namespace vexal
