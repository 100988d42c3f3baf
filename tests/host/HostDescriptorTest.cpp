// The descriptor record read as raw bytes at the offsets a 64-bit host compiles in, without
// trusting the plug-in's own declaration of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "tests/host/HostAudio.h"
#include "tests/host/PluginHostTest.h"

namespace vexal::test {
namespace {

using HostDescriptor = PluginHostTest;

constexpr std::size_t recordSize = 192;
using RecordBytes = std::array<unsigned char, recordSize>;

RecordBytes bytesOf(const EffectDescriptor* descriptor) {
  RecordBytes bytes;
  std::memcpy(bytes.data(), descriptor, recordSize);
  return bytes;
}

template <typename Value>
Value readAt(const RecordBytes& bytes, std::size_t offset) {
  Value value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// Offsets of the seven pointers that differ per build or per instance.
constexpr std::size_t dispatchAt = 8, accumulateAt = 16, setParameterAt = 24, getParameterAt = 32,
                      effectObjectAt = 96, renderFloatAt = 120, renderDoubleAt = 128;

TEST_F(HostDescriptor, EveryByteOfTheRecordAfterConstruction) {
  if constexpr (sizeof(void*) != 8) GTEST_SKIP() << "the offsets here are the 64-bit layout";
  PluginInstance instance = open();
  ASSERT_NE(instance.get(), nullptr);
  const RecordBytes bytes = bytesOf(instance.get());

  // The integer and float fields, each at its offset; every other byte but the pointers is zero
  // (reserved words, qualities, user pointer, padding and the spare bytes 136 to 191).
  RecordBytes expected{};
  auto put = [&expected](std::size_t offset, auto value) {
    std::memcpy(expected.data() + offset, &value, sizeof(value));
  };
  put(0, std::int32_t{0x56737450});      // magic word
  put(40, std::int32_t{1});              // programs
  put(44, std::int32_t{4});              // parameters
  put(48, std::int32_t{2});              // inputs
  put(52, std::int32_t{2});              // outputs
  put(56, std::int32_t{0x10 | 0x1000});  // float and double rendering
  put(80, std::int32_t{256});            // initial delay
  put(92, 1.0f);                         // io ratio
  put(112, std::int32_t{0x506F5476});    // effect id
  put(116, std::int32_t{1});             // version

  for (std::size_t at : {dispatchAt, accumulateAt, setParameterAt, getParameterAt, effectObjectAt,
                         renderFloatAt, renderDoubleAt}) {
    EXPECT_NE(readAt<std::uintptr_t>(bytes, at), 0u) << "pointer at offset " << at;
    std::memcpy(expected.data() + at, bytes.data() + at, sizeof(void*));
  }
  for (std::size_t i = 0; i < recordSize; ++i) {
    EXPECT_EQ(bytes[i], expected[i]) << "byte at offset " << i;
  }
  EXPECT_EQ(readAt<void*>(bytes, effectObjectAt), instance.get()->effectObject);
}

TEST_F(HostDescriptor, RecordStaysAsItWasThroughAnInstancesLife) {
  PluginInstance instance = open();
  ASSERT_NE(instance.get(), nullptr);
  const RecordBytes before = bytesOf(instance.get());

  instance.start(96000.0f, 64);
  for (std::int32_t index = 0; index < 4; ++index) instance.setParameter(index, 0.01f);
  char text[32] = "Renamed";
  instance.dispatch(opcode::renameProgram, 0, 0, text);
  StereoSignal loud(3000);
  for (std::size_t i = 0; i < loud.frames(); ++i) loud.left[i] = loud.right[i] = 0.9;
  renderThrough(instance, loud, 300, Precision::alternating);
  instance.suspend();

  const RecordBytes after = bytesOf(instance.get());
  for (std::size_t i = 0; i < recordSize; ++i) {
    EXPECT_EQ(after[i], before[i]) << "byte at offset " << i;
  }
}

}  // namespace
}  // namespace vexal::test
