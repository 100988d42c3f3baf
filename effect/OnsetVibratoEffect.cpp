/*
 * The host-facing side of the effect. The constructor declares stereo input and output, float and
 * double rendering, and the reported latency. Parameter setters store the host's floats in
 * atomics, which each render call reads back as one EngineParameters snapshot. Render asks the
 * host for its time record and hands the engine the sample position, or null. The text getters
 * copy names, titles, units and values into host buffers, and leave the buffer untouched for an
 * index outside 0 to 3.
 */
#include "effect/OnsetVibratoEffect.h"

#include "effect/DelaySampleCount.h"

namespace vexal {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr const char* parameterTitles[onsetVibrato::parameterCount] = {"DELAY", "DEPTH", "KEYON",
                                                                       "KEYOFF"};
constexpr const char* effectName = "Tarvolin";
constexpr const char* vendorName = "Pelosu";
// The filter sent with the request for the host's time record (hosts may shape their answer by
// it, so it stays as hosts have always received it); only the sample position is read back.
constexpr std::int32_t timeQueryFilter = 0xAA00;

// The unsigned cast makes every negative index huge, so one comparison rejects both ends: -1
// becomes 4294967295, which is not below 4.
bool isParameterIndex(std::int32_t index) {
  return static_cast<std::uint32_t>(index) < onsetVibrato::parameterCount;
}

template <typename Sample>
bool hasStereoChannels(Sample** buffers) {
  return buffers != nullptr && buffers[0] != nullptr && buffers[1] != nullptr;
}

}  // namespace

// The value is widened to double before scaling. For example, 0.5 * 40000 gives 20000 samples.
std::int32_t delaySamplesFor(float value) noexcept {
  return saturatedDelaySamples(static_cast<double>(value) * onsetVibrato::delaySamplesPerUnit);
}

OnsetVibratoEffect::OnsetVibratoEffect(HostCallback callback) noexcept
    : ExtendedEffect(callback, onsetVibrato::programCount, onsetVibrato::parameterCount) {
  assignInputCount(onsetVibrato::channelCount);
  assignOutputCount(onsetVibrato::channelCount);
  assignUniqueId(onsetVibrato::uniqueId);
  declareFloatRendering(true);
  declareDoubleRendering(true);
  copyBoundedText(storedProgramName, "Default", programNameLength);
  // The latency reported to the host is the engine's read lag, so the host can compensate for it.
  assignInitialDelay(onsetVibrato::initialDelay);
}

// --- Rendering ---

template <typename Sample>
void OnsetVibratoEffect::render(Sample** inputs, Sample** outputs, std::int32_t frames) noexcept {
  // With frames > 0, a missing channel pointer drops the whole call and leaves the outputs
  // unwritten. With frames <= 0 nothing is checked, and the engine still runs its rewind test and
  // release.
  if (frames > 0 && !(hasStereoChannels(inputs) && hasStereoChannels(outputs))) return;
  const TransportInfo* transport = queryTimeInfo(timeQueryFilter);
  // Without a time record the engine receives null, skips its rewind test and keeps its transport
  // position.
  const double* hostSamplePosition = transport != nullptr ? &transport->samplePosition : nullptr;
  signalPath.render(inputs, outputs, frames, hostSamplePosition, parameterSnapshot());
}

void OnsetVibratoEffect::renderFloat(float** inputs, float** outputs,
                                     std::int32_t frames) noexcept {
  render(inputs, outputs, frames);
}

void OnsetVibratoEffect::renderDouble(double** inputs, double** outputs,
                                      std::int32_t frames) noexcept {
  render(inputs, outputs, frames);
}

EngineParameters OnsetVibratoEffect::parameterSnapshot() const noexcept {
  // Each load is separate and relaxed, so a parameter set during the call can mix old and new
  // fields in the snapshot, though each field is read whole.
  return EngineParameters{delaySamples.load(relaxed), depthAmount.load(relaxed),
                          keyOnLevel.load(relaxed), keyOffLevel.load(relaxed)};
}

void OnsetVibratoEffect::advancePosition(double* position, double step, double length) noexcept {
  double moved = *position + step;
  // The position wraps by one subtraction only: position 9 with step 2 and length 10 moves to 11,
  // then to 1.
  if (moved >= length) moved -= length;
  *position = moved;
}

// --- Parameters: stored as the host sent them, widened to double and never clamped. ---

void OnsetVibratoEffect::applyParameter(std::int32_t index, float value) noexcept {
  switch (index) {
    case onsetVibrato::delay:
      delayAmount.store(value, relaxed);
      // The sample count is derived here, on the setter's thread, so the audio thread only loads
      // an integer.
      delaySamples.store(delaySamplesFor(value), relaxed);
      return;
    case onsetVibrato::depth: depthAmount.store(value, relaxed); return;
    case onsetVibrato::keyOn: keyOnLevel.store(value, relaxed); return;
    case onsetVibrato::keyOff: keyOffLevel.store(value, relaxed); return;
    default: return;
  }
}

double OnsetVibratoEffect::storedValue(std::int32_t index) const noexcept {
  switch (index) {
    case onsetVibrato::delay: return delayAmount.load(relaxed);
    case onsetVibrato::depth: return depthAmount.load(relaxed);
    case onsetVibrato::keyOn: return keyOnLevel.load(relaxed);
    // Every index above keyOn lands here, so callers must check the range first.
    default: return keyOffLevel.load(relaxed);
  }
}

float OnsetVibratoEffect::readParameter(std::int32_t index) noexcept {
  // An out-of-range index reads as fallbackParameterValue, 1.0, rather than failing.
  return isParameterIndex(index) ? static_cast<float>(storedValue(index)) : fallbackParameterValue;
}

void OnsetVibratoEffect::copyParameterTitle(std::int32_t index, char* text) noexcept {
  if (isParameterIndex(index)) copyBoundedText(text, parameterTitles[index], parameterTextLength);
}

void OnsetVibratoEffect::copyParameterUnit(std::int32_t index, char* text) noexcept {
  if (!isParameterIndex(index)) return;
  copyBoundedText(text, index == onsetVibrato::delay ? "sasmples" : " ", parameterTextLength);
}

void OnsetVibratoEffect::copyParameterValueText(std::int32_t index, char* text) noexcept {
  if (!isParameterIndex(index)) return;
  if (index == onsetVibrato::delay) {
    // DELAY is shown as the truncated sample count, not as the stored float.
    formatInteger(delaySamples.load(relaxed), text, parameterTextLength);
  } else {
    formatFloat(static_cast<float>(storedValue(index)), text, parameterTextLength);
  }
}

// --- The single program ---

void OnsetVibratoEffect::renameProgram(const char* text) noexcept {
  // A null name is ignored, and the old name stays.
  if (text != nullptr) copyBoundedText(storedProgramName, text, programNameLength);
}

void OnsetVibratoEffect::copyProgramName(char* text) noexcept {
  copyBoundedText(text, storedProgramName, programNameLength);
}

// --- Identity ---

bool OnsetVibratoEffect::copyEffectName(char* text) noexcept {
  copyBoundedText(text, effectName, effectNameLength);
  return text != nullptr;
}

bool OnsetVibratoEffect::copyVendorText(char* text) noexcept {
  copyBoundedText(text, vendorName, vendorTextLength);
  return text != nullptr;
}

bool OnsetVibratoEffect::copyProductText(char* text) noexcept {
  // The product text reuses the effect name, bounded by the vendor text length.
  copyBoundedText(text, effectName, vendorTextLength);
  return text != nullptr;
}

std::int32_t OnsetVibratoEffect::vendorVersion() noexcept {
  return onsetVibrato::vendorVersionNumber;
}

}  // namespace vexal
