#include "effect/LiteralEngine.h"

#include <algorithm>
#include <limits>

namespace vexal {

using namespace engine;

namespace {

// advancePosition: add the step and wrap once at the ring length. The wrap is rare;
// without the hint clang makes it a branchless select on the position's dependency chain.
inline void advancePosition(double& position, double step) noexcept {
  position += step;
  if (position >= ringLength) [[unlikely]] {
    position -= ringLength;
  }
}

// A position becomes a ring index by truncation toward zero.
inline std::int32_t slotAt(double position) noexcept { return static_cast<std::int32_t>(position); }

// The countdown's "subtract 1", kept from overflowing: a countdown of INT32_MIN (DELAY saturated)
// stays there and, like every count <= 1, starts the vibrato on the onset frame.
inline void countDown(std::int32_t& countdown) noexcept {
  if (countdown > std::numeric_limits<std::int32_t>::min()) {
    --countdown;
  }
}

}  // namespace

template <typename Sample>
void LiteralEngine::render(const Sample* const* inputs, Sample* const* outputs, std::int32_t frames,
                           const double* hostSamplePosition,
                           const EngineParameters& parameters) noexcept {
  auto& leftRing = state_.leftRing;  // double[ringSlots]: indexing stays bounds-checked by UBSan
  auto& rightRing = state_.rightRing;

  // The block's extremes of the first-tap values, tracked across the whole call.
  double highestLeft = 0.0;
  double highestRight = 0.0;
  double lowestLeft = 0.0;
  double lowestRight = 0.0;

  // Rewind test: empty both rings unless the transport position has not gone back (a NaN
  // position compares false and clears too). Without a position there is nothing to test.
  if (hostSamplePosition != nullptr) {
    const double previousPosition = state_.transportPosition;
    const double position = *hostSamplePosition;
    state_.transportPosition = position;
    if (!(position >= previousPosition)) {
      std::fill_n(leftRing, ringSlots, 0.0);
      std::fill_n(rightRing, ringSlots, 0.0);
    }
  }

  // The state lives in locals for the call and is stored back at its end.
  double writePosition = state_.writePosition;
  double readPosition = state_.readPosition;
  double targetPosition = state_.targetPosition;
  std::int32_t delayCountdown = state_.delayCountdown;
  std::int32_t lfoDirection = state_.lfoDirection;
  std::int32_t lfoPhaseCount = state_.lfoPhaseCount;
  std::int32_t lfoAccumulator = state_.lfoAccumulator;
  std::int32_t engineState = state_.engineState;
  double modulation = state_.modulation;

  const std::int32_t delaySamples = parameters.delaySamples;
  const double depthAmount = parameters.depthAmount;
  const double keyOnLevel = parameters.keyOnLevel;
  const double keyOffLevel = parameters.keyOffLevel;

  const Sample* const leftInput = inputs != nullptr ? inputs[0] : nullptr;
  const Sample* const rightInput = inputs != nullptr ? inputs[1] : nullptr;
  Sample* const leftOutput = outputs != nullptr ? outputs[0] : nullptr;
  Sample* const rightOutput = outputs != nullptr ? outputs[1] : nullptr;

  // With frames <= 0 this loop does not run. Each sub-block is written whole before it is read,
  // so in-place buffers work: its outputs overwrite only inputs that are already in the rings.
  std::int32_t subBlockStart = 0;
  while (subBlockStart < frames) {
    // A sub-block's write pass must not reach the slot its read pass starts from. That leaves
    // 4744 slots while the read position sits on its target, fewer while a long vibrato has let
    // it drift behind; one frame always goes through.
    std::int32_t slotsBeforeRead = slotAt(readPosition) - slotAt(writePosition);
    if (slotsBeforeRead < 0) slotsBeforeRead += ringSlots;
    const std::int32_t subBlockEnd =
        subBlockStart +
        std::min({frames - subBlockStart, maxSubBlockFrames, std::max(slotsBeforeRead, 1)});

    // Write pass.
    for (std::int32_t i = subBlockStart; i < subBlockEnd; ++i) {
      const std::int32_t slot = slotAt(writePosition);
      leftRing[slot] = static_cast<double>(leftInput[i]);
      rightRing[slot] = static_cast<double>(rightInput[i]);
      advancePosition(writePosition, 1.0);
    }

    // Read pass.
    for (std::int32_t i = subBlockStart; i < subBlockEnd; ++i) {
      // First tap: the frame's level values and the start of its two tap sums.
      std::int32_t slot = slotAt(readPosition);
      double left = leftRing[slot];
      double right = rightRing[slot];

      // Extremes.
      if (left > highestLeft) highestLeft = left;
      if (right > highestRight) highestRight = right;
      if (left < lowestLeft) lowestLeft = left;
      if (right < lowestRight) lowestRight = right;

      // Onset.
      if ((left > keyOnLevel || right > keyOnLevel || left < -keyOnLevel || right < -keyOnLevel) &&
          engineState == idle) {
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
          if (targetPosition > readPosition) readPosition += glideStep;
          if (targetPosition < readPosition) readPosition -= glideStep;
        }
      }

      // LFO, from the frame on which the vibrato starts.
      if (engineState == modulating) {
        ++lfoPhaseCount;
        if (lfoPhaseCount >= lfoHalfPeriod) {
          lfoPhaseCount = 0;
          lfoDirection = -lfoDirection;
        }
        lfoAccumulator += lfoDirection;
        const double triangle = static_cast<double>(lfoAccumulator) / triangleDivisor;
        modulation = (depthAmount * lfoScale) * triangle;
      }

      // Tap step (modulation is its own statement: no contraction). A step outside
      // (0, ringLength) would send a tap out of the ring; it becomes the unmodulated step.
      double step = (modulation + 1.0) * unmodulatedTapStep;
      if (!(step > 0.0 && step < ringLength)) [[unlikely]] {
        step = unmodulatedTapStep;
      }

      // Seven further taps, each one step past the last.
      advancePosition(readPosition, step);
      for (std::int32_t tap = 1; tap < tapsPerFrame; ++tap) {
        slot = slotAt(readPosition);
        left += leftRing[slot];
        right += rightRing[slot];
        advancePosition(readPosition, step);
      }

      // The undisturbed read position.
      advancePosition(targetPosition, targetStep);

      // The mean of the eight taps.
      leftOutput[i] = static_cast<Sample>(left * tapWeight);
      rightOutput[i] = static_cast<Sample>(right * tapWeight);
    }

    subBlockStart = subBlockEnd;
  }

  // Release, once per call, on the extremes of the whole call.
  if (highestLeft < keyOffLevel && highestRight < keyOffLevel && lowestLeft > -keyOffLevel &&
      lowestRight > -keyOffLevel && engineState == modulating) {
    modulation = 0.0;
    engineState = idle;
  }

  state_.writePosition = writePosition;
  state_.readPosition = readPosition;
  state_.targetPosition = targetPosition;
  state_.delayCountdown = delayCountdown;
  state_.lfoDirection = lfoDirection;
  state_.lfoPhaseCount = lfoPhaseCount;
  state_.lfoAccumulator = lfoAccumulator;
  state_.engineState = engineState;
  state_.modulation = modulation;
}

template void LiteralEngine::render<float>(const float* const*, float* const*, std::int32_t,
                                           const double*, const EngineParameters&) noexcept;
template void LiteralEngine::render<double>(const double* const*, double* const*, std::int32_t,
                                            const double*, const EngineParameters&) noexcept;

}  // namespace vexal
