// The record a host holds: every byte after construction, what each setter changes in it, and
// the six entry functions reaching the effect's operations, called through the record as a host
// calls them.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/BasicEffect.h"
#include "framework/ExtendedEffect.h"
#include "tests/framework/PlainEffect.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {
namespace {

// Byte offsets of the record's fields; pointers and the two reserved words take the pointer
// width, every other field keeps 4 bytes.
struct RecordOffsets {
  std::size_t magicWord, dispatchFn, accumulateFn, setParameterFn, getParameterFn, programCount,
      parameterCount, inputCount, outputCount, flagBits, reservedWord1, reservedWord2,
      initialDelaySamples, realtimeQualities, offlineQualities, ioRatioValue, effectObject,
      userPointer, effectId, effectVersion, renderFloatFn, renderDoubleFn, spareBytes, size;
};
// Table for 8-byte pointers. The four entry pointers sit at 8, 16, 24 and 32, and five 4-byte ints
// run from 40 to 60. Four bytes of padding follow so that reservedWord1 lands aligned at 64. The
// spare bytes run from 136 to the record size of 192.
constexpr RecordOffsets offsets64{0,  8,  16, 24, 32, 40,  44,  48,  52,  56,  64,  72,
                                  80, 84, 88, 92, 96, 104, 112, 116, 120, 128, 136, 192};
// With 4-byte pointers every field is 4 bytes wide, so each offset is the previous one plus 4 and
// no padding appears. The spare bytes run from 88 to 144.
constexpr RecordOffsets offsets32{0,  4,  8,  12, 16, 20, 24, 28, 32, 36, 40, 44,
                                  48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 144};
// Picks the table at compile time by pointer width. The ASSERT at the start of the construction
// test confirms the chosen size matches the real struct before any offset is trusted.
constexpr RecordOffsets at = sizeof(void*) == 8 ? offsets64 : offsets32;
constexpr std::size_t wordWidth = sizeof(void*);

// Copies sizeof(T) raw bytes from a byte offset, so a field is checked by its position in the
// record rather than by a member name. T must be trivially copyable.
template <typename T>
T readAt(const EffectDescriptor* record, std::size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

// Snapshot of every byte of the record, padding included, so that before-and-after comparisons
// catch stray writes anywhere.
std::vector<unsigned char> bytesOf(const EffectDescriptor* record) {
  const auto* first = reinterpret_cast<const unsigned char*>(record);
  return {first, first + sizeof(EffectDescriptor)};
}

using PlainBasicEffect = PlainEffect<BasicEffect>;
using PlainExtendedEffect = PlainEffect<ExtendedEffect>;

// The callback is the scripted host, and the effect gets 1 program and 4 parameters. The host is
// reset first so that only requests made during construction can show up at the end.
TEST(FrameworkDescriptorRecord, ConstructionWritesEveryByteOfTheRecord) {
  scriptedHost.reset();
  PlainBasicEffect effect(&ScriptedHost::callback, 1, 4);
  const EffectDescriptor* record = effect.descriptor();

  // ASSERT rather than EXPECT, because every later read depends on the offset table matching the
  // struct.
  ASSERT_EQ(sizeof(EffectDescriptor), at.size);
  EXPECT_EQ(readAt<std::int32_t>(record, at.magicWord), 0x56737450);
  EXPECT_EQ(readAt<std::int32_t>(record, at.programCount), 1);
  EXPECT_EQ(readAt<std::int32_t>(record, at.parameterCount), 4);
  EXPECT_EQ(readAt<std::int32_t>(record, at.inputCount), 1);
  EXPECT_EQ(readAt<std::int32_t>(record, at.outputCount), 2);
  EXPECT_EQ(readAt<std::int32_t>(record, at.flagBits), 0x10);
  EXPECT_EQ(readAt<float>(record, at.ioRatioValue), 1.0f);
  EXPECT_EQ(readAt<void*>(record, at.effectObject), static_cast<BasicEffect*>(&effect));
  EXPECT_EQ(readAt<std::int32_t>(record, at.effectId), 0x4E6F4566);
  EXPECT_EQ(readAt<std::int32_t>(record, at.effectVersion), 1);
  // The six entries are only checked to be non-null here; the entry test further down checks where
  // each one leads.
  for (std::size_t entry : {at.dispatchFn, at.accumulateFn, at.setParameterFn, at.getParameterFn,
                            at.renderFloatFn, at.renderDoubleFn}) {
    EXPECT_NE(readAt<void (*)()>(record, entry), nullptr) << "entry at offset " << entry;
  }

  // Every other byte is zero: reserved words, initial delay, qualities, user pointer, spare
  // bytes and the padding between fields.
  std::vector<bool> written(sizeof(EffectDescriptor), false);
  // Marks the bytes a named nonzero field covers. On 64-bit, flagBits marks 56 to 60, so the
  // padding at 60 to 64 stays unmarked and must read zero.
  const auto mark = [&written](std::size_t offset, std::size_t width) {
    for (std::size_t i = offset; i < offset + width; ++i) written[i] = true;
  };
  for (std::size_t field :
       {at.magicWord, at.programCount, at.parameterCount, at.inputCount, at.outputCount,
        at.flagBits, at.ioRatioValue, at.effectId, at.effectVersion}) {
    mark(field, 4);
  }
  for (std::size_t field : {at.dispatchFn, at.accumulateFn, at.setParameterFn, at.getParameterFn,
                            at.effectObject, at.renderFloatFn, at.renderDoubleFn}) {
    mark(field, wordWidth);
  }
  const std::vector<unsigned char> bytes = bytesOf(record);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!written[i]) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
  // Both widths leave 56 spare bytes: 192 minus 136 and 144 minus 88.
  EXPECT_EQ(sizeof(EffectDescriptor) - at.spareBytes, 56u);

  EXPECT_EQ(effect.readSampleRate(), 44100.0f);
  EXPECT_EQ(effect.readBlockSize(), 1024);
  EXPECT_EQ(effect.currentProgram(), 0);
  EXPECT_EQ(effect.editorObject(), nullptr);
  EXPECT_TRUE(scriptedHost.requests().empty()) << "construction must not call the host";
}

// Both effects get the same arguments, so the records should differ only in effectObject, which
// holds each object's own address.
TEST(FrameworkDescriptorRecord, ExtendedConstructionChangesNothingTheBasicOneWrote) {
  PlainBasicEffect basic(nullptr, 3, 17);
  PlainExtendedEffect extended(nullptr, 3, 17);
  const std::vector<unsigned char> basicBytes = bytesOf(basic.descriptor());
  const std::vector<unsigned char> extendedBytes = bytesOf(extended.descriptor());
  for (std::size_t i = 0; i < basicBytes.size(); ++i) {
    if (i >= at.effectObject && i < at.effectObject + wordWidth) continue;
    EXPECT_EQ(basicBytes[i], extendedBytes[i]) << "byte " << i;
  }
  EXPECT_EQ(readAt<void*>(extended.descriptor(), at.effectObject),
            static_cast<BasicEffect*>(&extended));
  EXPECT_EQ(extended.readSampleRate(), 44100.0f);
  EXPECT_EQ(extended.readBlockSize(), 1024);
}

// Pairs a setter with a pointer-to-member into RecordOffsets, so at.*field yields that field's
// offset for the current pointer width.
struct StoredValueSetter {
  const char* name;
  void (*assign)(BasicEffect&, std::int32_t);
  std::size_t RecordOffsets::*field;
};

TEST(FrameworkDescriptorRecord, EachValueSetterWritesOnlyItsOwnField) {
  const StoredValueSetter setters[] = {
      {"assignUniqueId", [](BasicEffect& e, std::int32_t v) { e.assignUniqueId(v); },
       &RecordOffsets::effectId},
      {"assignInputCount", [](BasicEffect& e, std::int32_t v) { e.assignInputCount(v); },
       &RecordOffsets::inputCount},
      {"assignOutputCount", [](BasicEffect& e, std::int32_t v) { e.assignOutputCount(v); },
       &RecordOffsets::outputCount},
      {"assignInitialDelay", [](BasicEffect& e, std::int32_t v) { e.assignInitialDelay(v); },
       &RecordOffsets::initialDelaySamples},
      {"assignRealtimeQualities",
       [](BasicEffect& e, std::int32_t v) { e.assignRealtimeQualities(v); },
       &RecordOffsets::realtimeQualities},
      {"assignOfflineQualities",
       [](BasicEffect& e, std::int32_t v) { e.assignOfflineQualities(v); },
       &RecordOffsets::offlineQualities},
  };
  for (const StoredValueSetter& setter : setters) {
    // Covers a value with four distinct bytes, a negative one with its high bytes set, and zero.
    // For fields that start at zero, writing zero must leave the record identical.
    for (std::int32_t value : {0x506F5476, -7, 0}) {
      SCOPED_TRACE(std::string(setter.name) + " " + std::to_string(value));
      PlainExtendedEffect effect(nullptr, 1, 4);
      std::vector<unsigned char> expected = bytesOf(effect.descriptor());
      // The expected record is the fresh snapshot with the value's native-order bytes written at
      // the field offset. Any other changed byte then fails the comparison.
      std::memcpy(expected.data() + at.*setter.field, &value, sizeof value);
      setter.assign(effect, value);
      EXPECT_EQ(bytesOf(effect.descriptor()), expected);
    }
  }
}

// bit is the single mask that declare is expected to switch in the flag word.
struct FlagSetter {
  const char* name;
  void (*declare)(ExtendedEffect&, bool);
  std::int32_t bit;
};

// The ten setters cover bits 0x2 through 0x1000; none of them touches 0x1, 0x40 or 0x80.
const FlagSetter flagSetters[] = {
    {"declareClipping", [](ExtendedEffect& e, bool on) { e.declareClipping(on); }, 0x2},
    {"declareMeter", [](ExtendedEffect& e, bool on) { e.declareMeter(on); }, 0x4},
    {"declareMonoCapable", [](ExtendedEffect& e, bool on) { e.declareMonoCapable(on); }, 0x8},
    {"declareFloatRendering", [](ExtendedEffect& e, bool on) { e.declareFloatRendering(on); },
     0x10},
    {"declareStateAsBlob", [](ExtendedEffect& e, bool on) { e.declareStateAsBlob(on); }, 0x20},
    {"declareInstrument", [](ExtendedEffect& e, bool on) { e.declareInstrument(on); }, 0x100},
    {"declareSilentWhenStopped", [](ExtendedEffect& e, bool on) { e.declareSilentWhenStopped(on); },
     0x200},
    {"declareAsyncExtension", [](ExtendedEffect& e, bool on) { e.declareAsyncExtension(on); },
     0x400},
    {"declareExtensionBuffer", [](ExtendedEffect& e, bool on) { e.declareExtensionBuffer(on); },
     0x800},
    {"declareDoubleRendering", [](ExtendedEffect& e, bool on) { e.declareDoubleRendering(on); },
     0x1000},
};

// Reads the flag word by raw offset, in the same way as the other record checks.
std::int32_t flagsOf(BasicEffect& effect) {
  return readAt<std::int32_t>(effect.descriptor(), at.flagBits);
}

TEST(FrameworkDescriptorRecord, EachFlagSetterSetsAndClearsOnlyItsBit) {
  for (const FlagSetter& setter : flagSetters) {
    // Each setter runs once with every other flag cleared and once with all set, so a setter that
    // disturbs a neighbouring bit fails in one of the two cases.
    for (bool othersSet : {false, true}) {
      SCOPED_TRACE(std::string(setter.name) + (othersSet ? ", other bits set" : ", others clear"));
      PlainExtendedEffect effect(nullptr, 1, 4);
      for (const FlagSetter& other : flagSetters) other.declare(effect, othersSet);
      // When othersSet is true, the loop above also set this setter's own bit, so the mask removes
      // it from the baseline.
      const std::int32_t others = flagsOf(effect) & ~setter.bit;
      std::vector<unsigned char> before = bytesOf(effect.descriptor());

      setter.declare(effect, true);
      EXPECT_EQ(flagsOf(effect), others | setter.bit);
      // A second identical call must not toggle the bit: setting twice stays set and clearing
      // twice stays clear.
      setter.declare(effect, true);
      EXPECT_EQ(flagsOf(effect), others | setter.bit);
      setter.declare(effect, false);
      EXPECT_EQ(flagsOf(effect), others);
      setter.declare(effect, false);
      EXPECT_EQ(flagsOf(effect), others);

      // Nothing outside the flag word moved.
      std::vector<unsigned char> after = bytesOf(effect.descriptor());
      // Zeroes the flag word in both snapshots, so only the bytes outside it are compared.
      std::memset(before.data() + at.flagBits, 0, 4);
      std::memset(after.data() + at.flagBits, 0, 4);
      EXPECT_EQ(before, after);
    }
  }
}

// Worked sum: 0x2+0x4+0x8+0x10+0x20 is 0x3E, the four bits 0x100 to 0x800 give 0xF00, and adding
// 0x1000 gives 0x1F3E. Clearing everything must also drop the 0x10 bit that construction set.
TEST(FrameworkDescriptorRecord, AllSettersTogetherNeverSetBitOne) {
  PlainExtendedEffect effect(nullptr, 1, 4);
  for (const FlagSetter& setter : flagSetters) setter.declare(effect, true);
  EXPECT_EQ(flagsOf(effect), 0x1F3E);
  effect.declareDoubleRendering(false);
  EXPECT_EQ(flagsOf(effect), 0x0F3E);
  for (const FlagSetter& setter : flagSetters) setter.declare(effect, false);
  EXPECT_EQ(flagsOf(effect), 0);
}

// Keeps the arguments each entry delivered.
class EntryRecordingEffect : public ExtendedEffect {
 public:
  // Built on the scripted host, so any request an entry made would be recorded.
  EntryRecordingEffect() : ExtendedEffect(&ScriptedHost::callback, 1, 4) {}

  // Logs the call and then forwards it to the base dispatch, so the default answer still comes
  // back to the caller.
  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt) noexcept override {
    calls.push_back("dispatch " + std::to_string(opcode) + " " + std::to_string(index) + " " +
                    std::to_string(value) + (ptr == nullptr ? " null " : " ptr ") +
                    std::to_string(opt));
    return ExtendedEffect::dispatch(opcode, index, value, ptr, opt);
  }
  // Accumulating and float rendering share floatBuffers. Each call's pointers are therefore
  // checked before the next call overwrites them.
  void renderAccumulating(float** inputs, float** outputs, std::int32_t frames) noexcept override {
    calls.push_back("accumulate " + std::to_string(frames));
    floatBuffers = {inputs, outputs};
  }
  void applyParameter(std::int32_t index, float value) noexcept override {
    calls.push_back("apply " + std::to_string(index) + " " + std::to_string(value));
  }
  float readParameter(std::int32_t index) noexcept override {
    calls.push_back("read " + std::to_string(index));
    return 0.125f;
  }
  void renderFloat(float** inputs, float** outputs, std::int32_t frames) noexcept override {
    calls.push_back("float " + std::to_string(frames));
    floatBuffers = {inputs, outputs};
  }
  void renderDouble(double** inputs, double** outputs, std::int32_t frames) noexcept override {
    calls.push_back("double " + std::to_string(frames));
    doubleBuffers = {inputs, outputs};
  }

  std::vector<std::string> calls;
  std::array<float**, 2> floatBuffers{};
  std::array<double**, 2> doubleBuffers{};
};

// Each entry is read from its raw offset and called with the record as the first argument, the way
// a host holds and calls them.
TEST(FrameworkDescriptorRecord, EachEntryReachesItsOperationWithTheHostsArguments) {
  scriptedHost.reset();
  EntryRecordingEffect effect;
  EffectDescriptor* record = effect.descriptor();
  float* floatInputs[2] = {};
  float* floatOutputs[2] = {};
  double* doubleInputs[2] = {};
  double* doubleOutputs[2] = {};
  int text = 0;

  const auto dispatchFn = readAt<DispatchFunction>(record, at.dispatchFn);
  // A return of 2400 shows the override reached the base default for opcode 58; -9 and &text
  // appear in the log as the value and a non-null pointer.
  EXPECT_EQ(dispatchFn(record, 58, 3, -9, &text, 0.5f), 2400);
  readAt<AccumulateFunction>(record, at.accumulateFn)(record, floatInputs, floatOutputs, 64);
  EXPECT_EQ(effect.floatBuffers[0], floatInputs);
  EXPECT_EQ(effect.floatBuffers[1], floatOutputs);
  readAt<SetParameterFunction>(record, at.setParameterFn)(record, 2, 0.75f);
  EXPECT_EQ(readAt<GetParameterFunction>(record, at.getParameterFn)(record, 3), 0.125f);
  // Inputs and outputs are swapped relative to the accumulate call. This shows the float entry
  // passes its own arguments in order rather than reusing earlier ones.
  readAt<RenderFloatFunction>(record, at.renderFloatFn)(record, floatOutputs, floatInputs, 33);
  EXPECT_EQ(effect.floatBuffers[0], floatOutputs);
  EXPECT_EQ(effect.floatBuffers[1], floatInputs);
  readAt<RenderDoubleFunction>(record, at.renderDoubleFn)(record, doubleInputs, doubleOutputs, 17);
  EXPECT_EQ(effect.doubleBuffers[0], doubleInputs);
  EXPECT_EQ(effect.doubleBuffers[1], doubleOutputs);

  // std::to_string prints a float with six decimals, hence entries such as "0.500000".
  const std::vector<std::string> expected = {"dispatch 58 3 -9 ptr 0.500000",
                                             "accumulate 64",
                                             "apply 2 0.750000",
                                             "read 3",
                                             "float 33",
                                             "double 17"};
  EXPECT_EQ(effect.calls, expected);
  // The parameter set went through setParameterFn, and the host must not have heard about it.
  EXPECT_TRUE(scriptedHost.requests().empty()) << "a parameter set is not reported back";
}

// Without overrides, a set parameter reads back as 0. Accumulate and double rendering leave the
// samples at 0.5, even though the same buffer is passed as both input and output.
TEST(FrameworkDescriptorRecord, EntriesOfAnEffectWithoutOverridesAnswerTheDefaults) {
  PlainExtendedEffect effect(nullptr, 1, 4);
  EffectDescriptor* record = effect.descriptor();
  float samples[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float* channels[1] = {samples};
  double wideSamples[2] = {0.5, 0.5};
  double* wideChannels[1] = {wideSamples};

  record->setParameterFn(record, 0, 0.9f);
  EXPECT_EQ(record->getParameterFn(record, 0), 0.0f);
  record->accumulateFn(record, channels, channels, 4);
  record->renderDoubleFn(record, wideChannels, wideChannels, 2);
  for (float sample : samples) EXPECT_EQ(sample, 0.5f);
  for (double sample : wideSamples) EXPECT_EQ(sample, 0.5);
}

}  // namespace
}  // namespace vexal::test
