// The onset-vibrato effect: a stereo delay line read by eight taps whose read speed takes on a
// triangle vibrato a while after the signal crosses a level. Identity, parameters and program live
// here; the signal path is OnsetVibratoEngine.
#pragma once

#include <atomic>
#include <cstdint>

#include "effect/EngineConstants.h"
#include "effect/EngineParameters.h"
#include "effect/OnsetVibratoEngine.h"
#include "framework/BoundedText.h"
#include "framework/ExtendedEffect.h"

namespace vexal {

namespace onsetVibrato {
inline constexpr std::int32_t programCount = 1;
inline constexpr std::int32_t parameterCount = 4;
inline constexpr std::int32_t channelCount = 2;
inline constexpr std::int32_t uniqueId = 0x506F5476;           // "PoTv"
inline constexpr std::int32_t initialDelay = engine::readLag;  // what the host compensates
inline constexpr std::int32_t vendorVersionNumber = 1000;
inline constexpr double delaySamplesPerUnit = 40000.0;

enum Parameter : std::int32_t { delay = 0, depth = 1, keyOn = 2, keyOff = 3 };
}  // namespace onsetVibrato

// DELAY as a sample count: v * 40000 truncated toward zero, saturated to the int32 range, NaN 0.
std::int32_t delaySamplesFor(float value) noexcept;

class OnsetVibratoEffect final : public ExtendedEffect {
 public:
  explicit OnsetVibratoEffect(HostCallback callback) noexcept;
  ~OnsetVibratoEffect() override = default;

  // --- Rendering (the host's audio thread) ---
  void renderFloat(float** inputs, float** outputs, std::int32_t frames) noexcept override;
  void renderDouble(double** inputs, double** outputs, std::int32_t frames) noexcept override;

  // --- Parameters and program (any host thread) ---
  void applyParameter(std::int32_t index, float value) noexcept override;
  float readParameter(std::int32_t index) noexcept override;
  void renameProgram(const char* text) noexcept override;
  void copyProgramName(char* text) noexcept override;
  void copyParameterUnit(std::int32_t index, char* text) noexcept override;
  void copyParameterValueText(std::int32_t index, char* text) noexcept override;
  void copyParameterTitle(std::int32_t index, char* text) noexcept override;

  // --- Identity ---
  bool copyEffectName(char* text) noexcept override;
  bool copyVendorText(char* text) noexcept override;
  bool copyProductText(char* text) noexcept override;
  std::int32_t vendorVersion() noexcept override;

  // Moves a ring position by step and wraps it once at length. The engine performs the same
  // arithmetic inline; the class is final, so no override can exist to be silently ignored.
  virtual void advancePosition(double* position, double step, double length) noexcept;

  const OnsetVibratoEngine& engine() const noexcept { return signalPath; }

 private:
  template <typename Sample>
  void render(Sample** inputs, Sample** outputs, std::int32_t frames) noexcept;
  EngineParameters parameterSnapshot() const noexcept;
  double storedValue(std::int32_t index) const noexcept;  // index 0 to 3

  float fallbackParameterValue = 1.0f;
  char storedProgramName[programNameLength + 1] = {};
  OnsetVibratoEngine signalPath;
  // A new instance starts at the engine's defaults, as the LV2 glue's unconnected ports do.
  static constexpr EngineParameters initialParameters{};
  // Written by whatever thread the host sets parameters on, read by the audio thread.
  std::atomic<std::int32_t> delaySamples{initialParameters.delaySamples};
  std::atomic<double> delayAmount{initialParameters.delaySamples /
                                  onsetVibrato::delaySamplesPerUnit};
  std::atomic<double> keyOnLevel{initialParameters.keyOnLevel};
  std::atomic<double> keyOffLevel{initialParameters.keyOffLevel};
  std::atomic<double> depthAmount{initialParameters.depthAmount};
  static_assert(std::atomic<double>::is_always_lock_free);
  static_assert(std::atomic<std::int32_t>::is_always_lock_free);
};

}  // namespace vexal
