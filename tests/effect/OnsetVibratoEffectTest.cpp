// The effect class where a host cannot look: the DELAY conversion at its limits, the defaults
// against the engine's, the position advance the class adds, the program name's independence of the
// program index, and which calls leave the signal path's state alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/EngineParameters.h"
#include "effect/EngineState.h"
#include "effect/OnsetVibratoEffect.h"
#include "framework/Opcodes.h"
#include "tests/engine/EngineStateComparison.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {
namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(EffectDelayConversion, TruncatesTheWidenedProductAndSaturates) {
  struct Case {
    float value;
    std::int32_t samples;
  };
  const Case cases[] = {
      {0.5f, 20000},
      {0.7f, 27999},
      {0.3f, 12000},
      {1.0f, 40000},
      {0.0f, 0},
      {-0.0f, 0},
      {-0.25f, -10000},
      {1.0f / 40000.0f, 0},
      {0.01f, 399},
      {53687.0f, 2147480000},
      {53687.08984375f, 2147483593},
      {53688.0f, int32Max},
      {-53687.0f, -2147480000},
      {-53688.0f, int32Min},
      {1e30f, int32Max},
      {-1e30f, int32Min},
      {infinity, int32Max},
      {-infinity, int32Min},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delaySamplesFor(c.value), c.samples) << "value " << c.value;
  }
}

// A new effect starts at the engine's defaults (which the LV2 glue's unconnected ports read too),
// stored as a host reads them back. A host restoring those values, as from the saved session of an
// untouched instance, must change nothing the engine reads: DELAY's 0..1 value has to convert back
// to the same sample count.
TEST(EffectDefaults, AreTheEngineDefaultsAndSurviveARestore) {
  static constexpr EngineParameters defaults{};
  auto effect = std::make_unique<OnsetVibratoEffect>(nullptr);
  auto expectDefaults = [&effect](const char* when) {
    SCOPED_TRACE(when);
    char delayText[parameterTextLength + 1] = {};
    effect->copyParameterValueText(onsetVibrato::delay, delayText);
    EXPECT_EQ(std::string(delayText), std::to_string(defaults.delaySamples));
    EXPECT_EQ(effect->readParameter(onsetVibrato::delay),
              static_cast<float>(defaults.delaySamples / onsetVibrato::delaySamplesPerUnit));
    EXPECT_EQ(effect->readParameter(onsetVibrato::depth), static_cast<float>(defaults.depthAmount));
    EXPECT_EQ(effect->readParameter(onsetVibrato::keyOn), static_cast<float>(defaults.keyOnLevel));
    EXPECT_EQ(effect->readParameter(onsetVibrato::keyOff),
              static_cast<float>(defaults.keyOffLevel));
  };
  expectDefaults("new");
  for (std::int32_t index = 0; index < onsetVibrato::parameterCount; ++index) {
    effect->applyParameter(index, effect->readParameter(index));
  }
  expectDefaults("restored");
}

TEST(EffectAdvancePosition, AddsTheStepAndWrapsOnceAtTheLength) {
  struct Case {
    double position, step, length, expected;
  };
  const Case cases[] = {
      {0.0, 0.125, 5000.0, 0.125},
      {4999.875, 0.125, 5000.0, 0.0},
      {4999.0, 1.0, 5000.0, 0.0},
      {4998.0, 1.0, 5000.0, 4999.0},
      {4999.5, 0.25, 5000.0, 4999.75},
      {9000.0, 1.0, 5000.0, 4001.0},  // one wrap only
      {-1.0, 0.5, 5000.0, -0.5},      // no wrap below zero
      {3.0, 2.0, 4.0, 1.0},
  };
  auto effect = std::make_unique<OnsetVibratoEffect>(nullptr);
  for (const Case& c : cases) {
    double position = c.position;
    effect->advancePosition(&position, c.step, c.length);
    EXPECT_EQ(position, c.expected) << c.position << " + " << c.step << " at " << c.length;
  }
}

TEST(EffectProgram, NameDoesNotDependOnTheProgramIndex) {
  auto effect = std::make_unique<OnsetVibratoEffect>(nullptr);
  char name[25];
  for (std::int32_t program : {0, 3, -2}) {
    effect->selectProgram(program);
    effect->copyProgramName(name);
    EXPECT_STREQ(name, "Default") << program;
  }
  effect->renameProgram("Lead");
  effect->selectProgram(0);
  effect->copyProgramName(name);
  EXPECT_STREQ(name, "Lead");
}

// Renders a few loud blocks so that the rings hold signal and a countdown is running.
void bringIntoCountdown(OnsetVibratoEffect& effect) {
  std::vector<double> left(1024, 0.9), right(1024, -0.9);
  double* buffers[2] = {left.data(), right.data()};
  effect.renderDouble(buffers, buffers, 1024);
  ASSERT_EQ(effect.engine().state().engineState, engine::countingDown);
}

TEST(EffectSignalPathState, HostSettingsAndParametersLeaveItAlone) {
  scriptedHost.reset();
  auto effect = std::make_unique<OnsetVibratoEffect>(&ScriptedHost::callback);
  bringIntoCountdown(*effect);
  const auto before = std::make_unique<EngineState>(effect->engine().state());

  char text[32] = "Other";
  effect->dispatch(opcode::suspendOrResume, 0, 0, nullptr, 0.0f);
  effect->dispatch(opcode::sampleRate, 0, 0, nullptr, 22050.0f);
  effect->dispatch(opcode::blockSize, 0, 32, nullptr, 0.0f);
  effect->dispatch(opcode::selectProgram, 0, 0, nullptr, 0.0f);
  effect->dispatch(opcode::renameProgram, 0, 0, text, 0.0f);
  effect->dispatch(opcode::suspendOrResume, 0, 1, nullptr, 0.0f);
  for (std::int32_t index = 0; index < 4; ++index) {
    effect->applyParameter(index, 0.01f * static_cast<float>(index));
  }

  const char* differing = firstDifferingField(*before, effect->engine().state());
  EXPECT_EQ(differing, nullptr) << differing;
}

TEST(EffectSignalPathState, TransportPositionIsKeptWhenThereIsNoRecord) {
  auto render = [](OnsetVibratoEffect& effect) {
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    effect.renderFloat(buffers, buffers, 64);
  };
  // No callback at all: nothing to read, the position stays at its start.
  auto alone = std::make_unique<OnsetVibratoEffect>(nullptr);
  render(*alone);
  EXPECT_EQ(alone->engine().state().transportPosition, 0.0);

  // A host that stops answering with a record: the last position is kept.
  scriptedHost.reset();
  auto hosted = std::make_unique<OnsetVibratoEffect>(&ScriptedHost::callback);
  scriptedHost.transport.samplePosition = 1234.0;
  render(*hosted);
  EXPECT_EQ(hosted->engine().state().transportPosition, 1234.0);
  scriptedHost.answersTransport = false;
  render(*hosted);
  EXPECT_EQ(hosted->engine().state().transportPosition, 1234.0);
}

}  // namespace
}  // namespace vexal::test
