// What an effect that overrides nothing but renderFloat answers: to every opcode a host can send,
// and through the operations no opcode reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "framework/ExtendedEffect.h"
#include "tests/framework/PlainEffect.h"
#include "tests/support/CanaryBuffer.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {
namespace {

using DefaultEffect = PlainEffect<>;

TEST(FrameworkDefaults, EveryOpcodeAnswersItsDefaultAndLeavesTheBufferAlone) {
  // Opcodes whose default answer is not 0; every other one answers 0.
  const std::map<std::int32_t, std::intptr_t> nonZeroAnswers = {
      {22, 0x4E764566}, {26, 1}, {58, 2400}, {63, -1}, {73, 7}};
  // The four text defaults write one zero byte and nothing else.
  const std::set<std::int32_t> emptyTextOpcodes = {5, 6, 7, 8};

  for (std::int32_t opcode = -3; opcode <= 82; ++opcode) {
    if (opcode == 1 || opcode == 69) continue;  // close and the pointer pair: below
    SCOPED_TRACE("opcode " + std::to_string(opcode));
    // Any request to the host would be seen; it would answer 1 to everything.
    scriptedHost.resetAnswering(1);
    DefaultEffect effect(&ScriptedHost::callback, 10);
    CanaryBuffer buffer;
    const auto found = nonZeroAnswers.find(opcode);
    EXPECT_EQ(effect.send(opcode, 3, 7, buffer.data(), 0.5f),
              found == nonZeroAnswers.end() ? 0 : found->second);
    if (emptyTextOpcodes.count(opcode) != 0) {
      EXPECT_EQ(buffer.boundedTextMismatch("", 0), "");
    } else {
      EXPECT_TRUE(buffer.untouched());
    }
    EXPECT_TRUE(scriptedHost.requests().empty());
  }
}

TEST(FrameworkDefaults, NullTextsFromTheHostAreHarmless) {
  DefaultEffect effect;
  for (std::int32_t opcode : {4, 5, 6, 7, 8, 27, 29, 45, 47, 48, 51, 70}) {
    EXPECT_EQ(effect.send(opcode, 3, 7, nullptr, 0.0f), 0) << "opcode " << opcode;
  }
}

// The one default that writes through its pointers, by opcode and by direct call: both layout
// pointers are cleared when the host hands over both addresses, and neither is touched otherwise.
TEST(FrameworkDefaults, SpeakerArrangementQueryClearsBothPointersOnlyWhenBothAreGiven) {
  for (bool throughOpcode : {true, false}) {
    for (auto [inputsGiven, outputsGiven] : {std::pair{true, true}, std::pair{true, false},
                                             std::pair{false, true}, std::pair{false, false}}) {
      SCOPED_TRACE(::testing::Message()
                   << (throughOpcode ? "opcode 69" : "direct call") << ", inputs given "
                   << inputsGiven << ", outputs given " << outputsGiven);
      DefaultEffect effect;
      SpeakerLayout inputLayout{};
      SpeakerLayout outputLayout{};
      SpeakerLayout* inputs = &inputLayout;
      SpeakerLayout* outputs = &outputLayout;
      SpeakerLayout** inputsAddress = inputsGiven ? &inputs : nullptr;
      SpeakerLayout** outputsAddress = outputsGiven ? &outputs : nullptr;
      if (throughOpcode) {
        EXPECT_EQ(effect.send(69, 0, reinterpret_cast<std::intptr_t>(inputsAddress), outputsAddress,
                              0.0f),
                  0);
      } else {
        EXPECT_FALSE(effect.copySpeakerArrangement(inputsAddress, outputsAddress));
      }
      const bool cleared = inputsGiven && outputsGiven;
      EXPECT_EQ(inputs, cleared ? nullptr : &inputLayout);
      EXPECT_EQ(outputs, cleared ? nullptr : &outputLayout);
    }
  }
}

TEST(FrameworkDefaults, CategoryFollowsTheInstrumentFlag) {
  DefaultEffect effect;
  effect.declareDoubleRendering(true);
  EXPECT_EQ(effect.send(35, 0, 0, nullptr, 0.0f), 0);
  effect.declareInstrument(true);
  EXPECT_EQ(effect.category(), 2);
  EXPECT_EQ(effect.send(35, 0, 0, nullptr, 0.0f), 2);
  effect.declareInstrument(false);
  EXPECT_EQ(effect.send(35, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(effect.descriptor()->flagBits, 0x1010);
}

TEST(FrameworkDefaults, AnswersOfOperationsNoOpcodeTakesApart) {
  DefaultEffect effect;
  EXPECT_EQ(effect.send(73, 0, 1024, nullptr, 0.0f), 1024);
  EXPECT_EQ(effect.applyTotalSamples(-5), -5);
  for (std::int32_t index : {-1, 0, 1000, INT32_MAX}) {
    EXPECT_TRUE(effect.isParameterAutomatable(index));
    EXPECT_EQ(effect.send(26, index, 0, nullptr, 0.0f), 1);
  }
  EXPECT_EQ(effect.offlinePassCount(), 0);
  EXPECT_EQ(effect.offlineMetaPassCount(), 0);
  EXPECT_EQ(effect.meterLevel(), 0.0f);
  EXPECT_EQ(effect.readParameter(2), 0.0f);
  EXPECT_EQ(effect.descriptor()->effectObject, static_cast<BasicEffect*>(&effect));

  effect.assignBlockSizeAndSampleRate(512, 48000.0f);
  EXPECT_EQ(effect.readBlockSize(), 512);
  EXPECT_EQ(effect.readSampleRate(), 48000.0f);
  effect.changeSampleRate(22050.0f);
  effect.changeBlockSize(64);
  EXPECT_EQ(effect.readBlockSize(), 64);
  EXPECT_EQ(effect.readSampleRate(), 22050.0f);
  EXPECT_EQ(effect.send(10, 0, 0, nullptr, 96000.0f), 0);
  EXPECT_EQ(effect.send(11, 0, 128, nullptr, 0.0f), 0);
  EXPECT_EQ(effect.readSampleRate(), 96000.0f);
  EXPECT_EQ(effect.readBlockSize(), 128);
}

TEST(FrameworkDefaults, ReservedHooksAnswerTheirDefaultsAndChangeNothing) {
  DefaultEffect effect(&ScriptedHost::callback);
  scriptedHost.reset();
  unsigned char recordBefore[sizeof(EffectDescriptor)];
  std::memcpy(recordBefore, effect.descriptor(), sizeof recordBefore);
  EXPECT_EQ(effect.reservedHook1(), 1);
  EXPECT_FALSE(effect.reservedHook2(7));
  effect.reservedHook3(1, 2);
  effect.reservedHook4(1, 2);
  EXPECT_EQ(effect.reservedHook5(), 0);
  EXPECT_EQ(effect.reservedHook6(), 0);
  EXPECT_FALSE(effect.reservedHook7(7));
  EXPECT_EQ(effect.reservedHook8(), 0);
  EXPECT_FALSE(effect.reservedHook9(1, 2));
  EXPECT_EQ(effect.reservedHook10(), 0);
  EXPECT_FALSE(effect.reservedHook11());
  // The two that answer nothing, like all the others, leave the record, the settings and the
  // host alone.
  EXPECT_EQ(std::memcmp(effect.descriptor(), recordBefore, sizeof recordBefore), 0);
  EXPECT_EQ(effect.readSampleRate(), 44100.0f);
  EXPECT_EQ(effect.readBlockSize(), 1024);
  EXPECT_EQ(effect.currentProgram(), 0);
  EXPECT_TRUE(scriptedHost.requests().empty());
}

TEST(FrameworkDefaults, CopyProgramNameWritesExactlyOneZeroByte) {
  DefaultEffect effect;
  CanaryBuffer buffer("Preset");
  effect.copyProgramName(buffer.text());
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(std::string(buffer.text() + 1, 5), "reset");
  EXPECT_EQ(buffer[6], CanaryBuffer::canary);
}

}  // namespace
}  // namespace vexal::test
