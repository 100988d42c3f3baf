// The tool's own decisions that a run cannot show cheaply: the format of outputs too long for a
// 32-bit header (a real one writes 4 GiB), and the strict reading of numbers on the command line.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <optional>

#include "tools/render/NumberParsing.h"
#include "tools/render/OutputFormat.h"
#include "tools/render/RenderError.h"

namespace vexal {
namespace {

// 4 GiB of stereo float samples, in frames.
constexpr std::int64_t fourGiBOfStereoFloat = (std::int64_t{1} << 32) / 8;

// One output request and the choice expected for it. The frame counts are measured against
// fourGiBOfStereoFloat, the 536870912 frames that fill 4 GiB at 8 bytes per frame (2 channels ×
// 4-byte float).
struct LengthCase {
  std::string name;
  std::string outputPath;
  std::string fileFormat;
  SampleFormat samples;
  // -1 stands for a length not known before rendering.
  std::int64_t frames;  // -1: unknown
  bool stream;
  std::optional<int> format;  // nothing: refused
  // The flag the chosen format must report. Only the cases where a WAV request gets RF64 set it to
  // true.
  bool mayDowngrade = false;
};

// Prints a case by its name in GoogleTest's messages.
void PrintTo(const LengthCase& length, std::ostream* out) { *out << length.name; }

class LongOutputs : public testing::TestWithParam<LengthCase> {};

TEST_P(LongOutputs, TakeAContainerThatHoldsTheirLengthOrAreRefusedBeforeRendering) {
  const LengthCase& length = GetParam();
  // Stereo at 48000 Hz, the same shape fourGiBOfStereoFloat is computed for.
  const OutputFormatRequest request{.outputPath = length.outputPath,
                                    .fileFormat = length.fileFormat,
                                    .sampleFormat = length.samples,
                                    .fallbackMajor = 0,
                                    .channels = 2,
                                    .sampleRate = 48000,
                                    .frames = length.frames,
                                    .stream = length.stream};
  // A refused case must throw a RenderError carrying the usage exit code, and its message must
  // list the containers that would hold the length.
  if (!length.format) {
    try {
      chooseOutputFormat(request);
      // Reached only when the call returned instead of throwing.
      FAIL() << "accepted";
    } catch (const RenderError& error) {
      EXPECT_EQ(error.exitCode(), usageExitCode);
      EXPECT_NE(std::string(error.what()).find("write WAV (as RF64), W64, CAF or FLAC"),
                std::string::npos)
          << error.what();
    }
    return;
  }
  const OutputFormat chosen = chooseOutputFormat(request);
  EXPECT_EQ(chosen.format, *length.format);
  EXPECT_EQ(chosen.mayDowngrade, length.mayDowngrade);
  // The frame count passes through the choice unchanged, including -1 for an unknown length.
  EXPECT_EQ(chosen.frames, length.frames);
}

constexpr int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int rf64Float = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
constexpr auto automatic = SampleFormat::automatic;

// Half of 4 GiB fits plain WAV, while exactly 4 GiB, or an unknown length, gets RF64. At 16 bits,
// 1.5 × 536870912 frames take 3 GiB and so still fit. AIFF and AU are refused only when the known
// length is too long. FLAC is refused from 2^36 frames, where 2^36 − 1 is the last frame count
// accepted.
INSTANTIATE_TEST_SUITE_P(
    RenderTool, LongOutputs,
    testing::Values(
        LengthCase{"WavThatFits", "a.wav", "", automatic, fourGiBOfStereoFloat / 2, false,
                   wavFloat},
        LengthCase{"WavJustOver", "a.wav", "", automatic, fourGiBOfStereoFloat, false, rf64Float,
                   true},
        LengthCase{"WavOfUnknownLength", "a.wav", "", automatic, -1, false, rf64Float, true},
        // A 16-bit file holds twice the frames of a float one.
        LengthCase{"SixteenBitWavThatFits", "a.wav", "", SampleFormat::pcm16,
                   fourGiBOfStereoFloat * 3 / 2, false, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        // A stream states open lengths; nothing needs rewriting.
        LengthCase{"WavStream", "-", "", automatic, 4 * fourGiBOfStereoFloat, true, wavFloat},
        LengthCase{"ExplicitRf64NeverDowngrades", "a.rf64", "", automatic, 10, false, rf64Float},
        LengthCase{"AiffThatFits", "a.aiff", "", automatic, 1000, false,
                   SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        LengthCase{"AiffTooLong", "a.aiff", "", automatic, fourGiBOfStereoFloat, false, {}},
        LengthCase{"AuTooLong", "a.au", "", automatic, fourGiBOfStereoFloat, false, {}},
        // Unknown: written, and stopped by the output should it reach the limit.
        LengthCase{"AiffOfUnknownLength", "a.aiff", "", automatic, -1, false,
                   SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        LengthCase{"W64Unlimited", "a.w64", "", automatic, 8 * fourGiBOfStereoFloat, false,
                   SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        LengthCase{"FlacBelowItsFrameLimit", "a.flac", "", automatic, (std::int64_t{1} << 36) - 1,
                   false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        LengthCase{
            "FlacBeyondItsFrameLimit", "a.flac", "", automatic, std::int64_t{1} << 36, false, {}}),
    [](const testing::TestParamInfo<LengthCase>& length) { return length.param.name; });

// The message must match in full, since it names both the format and the extension's type and
// hints at both remedies.
TEST(OutputFormats, FormatContradictingTheExtensionIsRefusedWithAHint) {
  OutputFormatRequest request{
      .outputPath = "x.wav", .fileFormat = "flac", .channels = 2, .sampleRate = 48000};
  try {
    chooseOutputFormat(request);
    FAIL() << "accepted";
  } catch (const RenderError& error) {
    EXPECT_EQ(std::string(error.what()),
              "--format flac contradicts the extension of x.wav (WAV); drop --format or give the "
              "output a matching extension");
  }
  // Agreeing, or naming the type of a file whose extension names none, is fine.
  request.outputPath = "x.flac";
  // Only the container bits are compared, so the sample encoding chosen for FLAC does not matter
  // here.
  EXPECT_EQ(chooseOutputFormat(request).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  // "x" has no extension, so the type can come only from --format.
  request.outputPath = "x";
  EXPECT_EQ(chooseOutputFormat(request).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

// A text and the value it must parse to, or nothing when it must be refused.
struct NumberCase {
  std::string text;
  std::optional<double> value;  // nothing: refused
};

// Accepted forms include a leading or trailing point (".5", "3.") and both range ends. Refused
// forms are signs, spaces, exponents, hexadecimal, nan and inf in any case, lone or repeated
// points, anything over 86400, and a 401-digit number.
TEST(Numbers, OnlyPlainDecimalsInRangeAreTaken) {
  const NumberCase seconds[] = {{"2", 2.0},  {"0.25", 0.25},     {".5", 0.5},
                                {"3.", 3.0}, {"86400", 86400.0}, {"0", 0.0},
                                {"nan", {}}, {"NaN", {}},        {"-nan", {}},
                                {"inf", {}}, {"0x10", {}},       {"1e3", {}},
                                {"", {}},    {".", {}},          {"1.2.3", {}},
                                {"-1", {}},  {"+1", {}},         {" 1", {}},
                                {"1 ", {}},  {"86400.001", {}},  {"1" + std::string(400, '0'), {}}};
  for (const NumberCase& number : seconds) {
    if (number.value) {
      // Exact equality, since each accepted text has an exactly representable decimal value.
      EXPECT_EQ(parseDecimal(number.text, "--tail", "seconds", 0.0, 86400.0), *number.value)
          << number.text;
    } else {
      EXPECT_THROW(parseDecimal(number.text, "--tail", "seconds", 0.0, 86400.0), RenderError)
          << number.text;
    }
  }
  // Whole numbers from 1 to 64. Both ends are tested just outside the range (0 and 65), along with
  // a decimal point, signs, a trailing space, and a number too large for 64-bit integers.
  const NumberCase whole[] = {{"1", 1.0},
                              {"64", 64.0},
                              {"0", {}},
                              {"65", {}},
                              {"0x1", {}},
                              {"1.0", {}},
                              {"-1", {}},
                              {"", {}},
                              {"+2", {}},
                              {"2 ", {}},
                              {"99999999999999999999", {}}};
  for (const NumberCase& number : whole) {
    if (number.value) {
      EXPECT_EQ(parseWholeNumber(number.text, "--channels", 1, 64), *number.value) << number.text;
    } else {
      EXPECT_THROW(parseWholeNumber(number.text, "--channels", 1, 64), RenderError) << number.text;
    }
  }
  // A list accepts any count of items, each checked against the same 1 to 2^20 range.
  EXPECT_EQ(parseNumberList("1,64,4745", "-b", 1, 1 << 20),
            (std::vector<std::int64_t>{1, 64, 4745}));
  // Empty items at the start, middle or end, a lone comma, and a separator other than a comma are
  // all refused.
  for (const std::string list : {"1,,64", ",1", "1,", ",", "1;2"}) {
    EXPECT_THROW(parseNumberList(list, "-b", 1, 1 << 20), RenderError) << list;
  }
}

}  // namespace
}  // namespace vexal
