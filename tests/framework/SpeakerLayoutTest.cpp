// Speaker layouts kept on the heap: fresh blocks read byte by byte, speaker records copied with
// their names cut and zero-padded, layouts conformed to a source, and counts that cannot be held.
// The sanitizer build turns a block shorter than 8 + 112 n bytes, or a leaked one, into a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ExtendedEffect.h"
#include "framework/SpeakerLayout.h"
#include "tests/framework/PlainEffect.h"

namespace vexal::test {
namespace {

using LayoutEffect = PlainEffect<>;

// Reads exactly 8 + 112 n bytes from the block's start, for example 680 bytes for 6 channels.
// Widening to size_t before multiplying keeps large counts from overflowing int.
std::vector<unsigned char> blockBytes(const SpeakerLayout* layout, std::int32_t channels) {
  const auto* first = reinterpret_cast<const unsigned char*>(layout);
  return {first, first + 8 + 112 * static_cast<std::size_t>(channels)};
}

// All zero apart from the channel count copied in native byte order at offset 4. The first four
// bytes, the layout type, stay zero.
std::vector<unsigned char> freshBlock(std::int32_t channels) {
  std::vector<unsigned char> bytes(8 + 112 * static_cast<std::size_t>(channels), 0);
  std::memcpy(bytes.data() + 4, &channels, sizeof channels);
  return bytes;
}

// Zero channels is included, giving a block of only the 8 header bytes.
TEST(FrameworkSpeakerLayout, ReserveMakesAZeroBlockHoldingOnlyTheChannelCount) {
  for (std::int32_t channels : {0, 1, 2, 6}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    LayoutEffect effect;
    SpeakerLayout* layout = nullptr;
    ASSERT_TRUE(effect.reserveSpeakerLayout(&layout, channels));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(blockBytes(layout, channels), freshBlock(channels));
    // Release must also set the caller's pointer to null.
    EXPECT_TRUE(effect.releaseSpeakerLayout(&layout));
    EXPECT_EQ(layout, nullptr);
  }
}

// The type 9 written into the old block must not survive; the second reserve has to hand back a
// fresh two-channel block.
TEST(FrameworkSpeakerLayout, ReserveReplacesTheLayoutAlreadyHeld) {
  LayoutEffect effect;
  SpeakerLayout* layout = nullptr;
  ASSERT_TRUE(effect.reserveSpeakerLayout(&layout, 6));
  layout->layoutType = 9;
  ASSERT_TRUE(effect.reserveSpeakerLayout(&layout, 2));
  EXPECT_EQ(blockBytes(layout, 2), freshBlock(2));
  effect.releaseSpeakerLayout(&layout);
}

// The largest count that fits is 19173961 (8 + 112 × 19173961 = 2147483640). One more gives
// 2147483752, which exceeds INT32_MAX. Negative counts are refused too.
TEST(FrameworkSpeakerLayout, CountsThatCannotBeHeldAreRefusedWithTheOldLayoutReleased) {
  // 8 + 112 n must fit in a signed 32-bit size.
  for (std::int32_t channels : {-1, -2, INT32_MIN, 19173962, 20000000, INT32_MAX}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    LayoutEffect effect;
    SpeakerLayout* layout = nullptr;
    ASSERT_TRUE(effect.reserveSpeakerLayout(&layout, 2));
    // Refusal still releases the two-channel layout held before and leaves null. The second call
    // checks refusal starting from null.
    EXPECT_FALSE(effect.reserveSpeakerLayout(&layout, channels));
    EXPECT_EQ(layout, nullptr);
    EXPECT_FALSE(effect.reserveSpeakerLayout(&layout, channels));
    EXPECT_EQ(layout, nullptr);
  }
}

// Releasing a null pointer answers true, both before any reserve and after a release.
TEST(FrameworkSpeakerLayout, ReleaseOfNothingIsTrueAndHarmless) {
  LayoutEffect effect;
  SpeakerLayout* layout = nullptr;
  EXPECT_TRUE(effect.releaseSpeakerLayout(&layout));
  ASSERT_TRUE(effect.reserveSpeakerLayout(&layout, 1));
  EXPECT_TRUE(effect.releaseSpeakerLayout(&layout));
  EXPECT_EQ(layout, nullptr);
  EXPECT_TRUE(effect.releaseSpeakerLayout(&layout));
  EXPECT_EQ(layout, nullptr);
}

// A speaker record with every byte set: name text, then stray bytes after its terminator.
SpeakerInfo speakerWithName(const std::string& name, unsigned char seed) {
  // Filling every byte first, padding included, lets byte-for-byte comparison cover the whole
  // record.
  SpeakerInfo info;
  std::memset(&info, 0x5C, sizeof info);
  for (int i = 0; i < 4; ++i) info.propertyWords[i] = seed * 1000 + i - 2000;
  // The 'q' fill after the terminator gives the copy stray bytes it must zero. A name as long as
  // the field gets no terminator at all.
  std::memset(info.speakerName, 'q', sizeof info.speakerName);
  std::memcpy(info.speakerName, name.data(), std::min(name.size(), sizeof info.speakerName));
  if (name.size() < sizeof info.speakerName) info.speakerName[name.size()] = '\0';
  info.speakerType = -seed;
  for (int i = 0; i < 28; ++i) info.reservedBytes[i] = static_cast<unsigned char>(seed + 3 * i);
  return info;
}

// The record copySpeakerInfo must produce: the name cut at 63 characters and zero after it,
// everything else byte for byte.
SpeakerInfo expectedCopy(const SpeakerInfo& source) {
  SpeakerInfo copy;
  std::memcpy(&copy, &source, sizeof copy);
  // At most 63 characters are kept. A 64-character name gives length 63, so byte 63 onward is
  // zeroed; an empty name zeroes the whole field.
  const std::size_t length = strnlen(source.speakerName, 63);
  std::memset(copy.speakerName + length, 0, sizeof copy.speakerName - length);
  return copy;
}

::testing::AssertionResult sameBytes(const SpeakerInfo& got, const SpeakerInfo& wanted) {
  // Reports the first byte that differs, so a failure names its offset.
  const auto* a = reinterpret_cast<const unsigned char*>(&got);
  const auto* b = reinterpret_cast<const unsigned char*>(&wanted);
  for (std::size_t i = 0; i < sizeof(SpeakerInfo); ++i) {
    if (a[i] != b[i]) {
      return ::testing::AssertionFailure()
             << "byte " << i << " is " << int{a[i]} << ", wanted " << int{b[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(FrameworkSpeakerLayout, CopySpeakerInfoCutsTheNameAndZeroesItsTail) {
  // Lengths 62, 63 and 64 sit on either side of the 63-character cut.
  const std::string names[] = {
      "", "L", "Left surround", std::string(62, 'n'), std::string(63, 'n'), std::string(64, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " characters");
    LayoutEffect effect;
    const SpeakerInfo source = speakerWithName(name, 17);
    SpeakerInfo destination;
    // The 0xEE fill shows any byte the copy leaves unwritten.
    std::memset(&destination, 0xEE, sizeof destination);
    ASSERT_TRUE(effect.copySpeakerInfo(&destination, &source));
    EXPECT_TRUE(sameBytes(destination, expectedCopy(source)));
    EXPECT_EQ(destination.speakerName[63], '\0');
    EXPECT_EQ(std::string(destination.speakerName), name.substr(0, 63));
  }
}

// A null pointer on either side must answer false and leave the destination's bytes as they were.
TEST(FrameworkSpeakerLayout, CopySpeakerInfoWithANullSideCopiesNothing) {
  LayoutEffect effect;
  const SpeakerInfo source = speakerWithName("C", 3);
  SpeakerInfo destination;
  std::memset(&destination, 0xEE, sizeof destination);
  SpeakerInfo untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  EXPECT_FALSE(effect.copySpeakerInfo(&destination, nullptr));
  EXPECT_FALSE(effect.copySpeakerInfo(nullptr, &source));
  EXPECT_FALSE(effect.copySpeakerInfo(nullptr, nullptr));
  EXPECT_TRUE(sameBytes(destination, untouched));
}

// A heap layout filled like a host's, with names of every length and stray name bytes.
SpeakerLayout* sourceLayout(LayoutEffect& effect, std::int32_t channels, std::int32_t type) {
  // Channel i gets a name of 13 i copies of one letter: 0, 13, 26, 39, 52 and 65 characters for
  // six channels, so the last one is cut. Seed 40 + i keeps every record distinct.
  SpeakerLayout* layout = nullptr;
  if (!effect.reserveSpeakerLayout(&layout, channels)) return nullptr;
  layout->layoutType = type;
  for (std::int32_t i = 0; i < channels; ++i) {
    layout->speakerRecords()[i] =
        speakerWithName(std::string(static_cast<std::size_t>(i) * 13, static_cast<char>('A' + i)),
                        static_cast<unsigned char>(40 + i));
  }
  return layout;
}

TEST(FrameworkSpeakerLayout, ConformMakesAnExactCopyOfTheSource) {
  for (std::int32_t channels : {0, 6}) {
    SCOPED_TRACE(std::to_string(channels) + " source channels");
    LayoutEffect effect;
    SpeakerLayout* source = sourceLayout(effect, channels, 0x2A);
    ASSERT_NE(source, nullptr);
    SpeakerLayout* destination = nullptr;
    // The existing three-channel layout is released by the conform, so no leak is reported.
    ASSERT_TRUE(effect.reserveSpeakerLayout(&destination, 3));  // released by the conform

    ASSERT_TRUE(effect.conformSpeakerLayout(&destination, source));
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(destination->layoutType, 0x2A);
    EXPECT_EQ(destination->channelCount, channels);
    for (std::int32_t i = 0; i < channels; ++i) {
      SCOPED_TRACE("channel " + std::to_string(i));
      EXPECT_TRUE(
          sameBytes(destination->speakerRecords()[i], expectedCopy(source->speakerRecords()[i])));
    }
    // The whole 8 + 112 n block is there to read.
    EXPECT_EQ(blockBytes(destination, channels).size(), channels == 0 ? 8u : 680u);

    effect.releaseSpeakerLayout(&destination);
    effect.releaseSpeakerLayout(&source);
  }
}

// A null source answers false and touches neither the held pointer nor its bytes. A null
// destination stays null.
TEST(FrameworkSpeakerLayout, ConformWithoutASourceLeavesTheDestinationAlone) {
  LayoutEffect effect;
  SpeakerLayout* destination = sourceLayout(effect, 2, 5);
  ASSERT_NE(destination, nullptr);
  const std::vector<unsigned char> before = blockBytes(destination, 2);
  SpeakerLayout* const held = destination;
  EXPECT_FALSE(effect.conformSpeakerLayout(&destination, nullptr));
  EXPECT_EQ(destination, held);
  EXPECT_EQ(blockBytes(destination, 2), before);
  effect.releaseSpeakerLayout(&destination);

  SpeakerLayout* empty = nullptr;
  EXPECT_FALSE(effect.conformSpeakerLayout(&empty, nullptr));
  EXPECT_EQ(empty, nullptr);
}

// Counts the layout operations that conform reaches through the effect's own table.
class CountingLayoutEffect final : public LayoutEffect {
 public:
  // Override as counters, then forward. Conform only adds to these counts if it calls the
  // operations through the virtual table.
  bool reserveSpeakerLayout(SpeakerLayout** layout, std::int32_t channels) noexcept override {
    ++reserves;
    return LayoutEffect::reserveSpeakerLayout(layout, channels);
  }
  bool releaseSpeakerLayout(SpeakerLayout** layout) noexcept override {
    ++releases;
    return LayoutEffect::releaseSpeakerLayout(layout);
  }
  bool copySpeakerInfo(SpeakerInfo* destination, const SpeakerInfo* source) noexcept override {
    ++copies;
    // Past copiesAllowed the call answers false without copying anything, since && stops before
    // the real copy.
    return copies <= copiesAllowed && LayoutEffect::copySpeakerInfo(destination, source);
  }
  int reserves = 0;
  int releases = 0;
  int copies = 0;
  int copiesAllowed = 1000;
};

TEST(FrameworkSpeakerLayout, ConformGoesThroughTheEffectsOwnLayoutOperations) {
  CountingLayoutEffect effect;
  SpeakerLayout* source = sourceLayout(effect, 6, 1);
  SpeakerLayout* destination = nullptr;
  ASSERT_TRUE(effect.reserveSpeakerLayout(&destination, 2));
  // Zeroed after setup, so only the conform's own calls are counted.
  effect.reserves = 0;
  effect.releases = 0;

  ASSERT_TRUE(effect.conformSpeakerLayout(&destination, source));
  EXPECT_EQ(effect.releases, 1);  // reserve releases the old block directly
  EXPECT_EQ(effect.reserves, 1);
  // One copy per source channel.
  EXPECT_EQ(effect.copies, 6);

  // A failing copy stops the conform at once; the new layout stays with its owner.
  effect.copies = 0;
  // The third copy fails: records 0 and 1 are copied, and the conform stops after that failed
  // call.
  effect.copiesAllowed = 2;
  EXPECT_FALSE(effect.conformSpeakerLayout(&destination, source));
  EXPECT_EQ(effect.copies, 3);
  ASSERT_NE(destination, nullptr);
  // The reserve that happened before the failing copy already replaced the destination with a
  // six-channel block of the source's type.
  EXPECT_EQ(destination->channelCount, 6);
  EXPECT_EQ(destination->layoutType, 1);
  EXPECT_TRUE(
      sameBytes(destination->speakerRecords()[1], expectedCopy(source->speakerRecords()[1])));
  // Record 2 was never copied, so it keeps the fresh block's zero rather than the source's speaker
  // type.
  EXPECT_EQ(destination->speakerRecords()[2].speakerType, 0);

  // Both layouts are released here, so the sanitizer reports no leak.
  effect.releaseSpeakerLayout(&destination);
  effect.releaseSpeakerLayout(&source);
}

}  // namespace
}  // namespace vexal::test
