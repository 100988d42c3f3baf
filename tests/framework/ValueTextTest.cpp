// The five value-text operations: worked values, cuts to the caller's bound, values outside the
// range, and the bounded-copy contract checked with canary bytes past the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/ExtendedEffect.h"
#include "tests/framework/PlainEffect.h"
#include "tests/support/CanaryBuffer.h"

namespace vexal::test {
namespace {

using TextEffect = PlainEffect<>;

// The enumerators' order must match the names array in describe, which indexes that array by each
// enumerator's integer value.
enum class Format { decibels, hertz, milliseconds, floating, integer };

// One expectation: the operation, its input, the bound passed as the buffer size, and the text the
// buffer must hold up to that bound.
struct TextCase {
  Format format;
  double input;  // narrowed to the operation's argument type
  int bound;
  const char* expected;
};

// Dispatches one table row to its operation on the effect; every operation but formatInteger takes
// a float.
void format(TextEffect& effect, Format kind, double input, char* text, int bound) {
  // This narrowing is why 0.7 shows as 0.699999: the nearest float lies just below 0.7, and the
  // digits are cut rather than rounded.
  const auto value = static_cast<float>(input);
  switch (kind) {
    case Format::decibels: effect.formatDecibels(value, text, bound); break;
    case Format::hertz: effect.formatHertz(value, text, bound); break;
    case Format::milliseconds: effect.formatMilliseconds(value, text, bound); break;
    case Format::floating: effect.formatFloat(value, text, bound); break;
    case Format::integer:
      // The integer path casts from the double, not from the float, so INT32_MAX and INT32_MIN
      // reach formatInteger exactly.
      effect.formatInteger(static_cast<std::int32_t>(input), text, bound);
      break;
  }
}

// These are double constants; narrowing them to float keeps NaN as NaN and infinity as infinity.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The conversions can be traced through the rows. Hertz divides the rate by the input (44100 / 441
// = 100, and 44100 / 1e-30 is far too large). Milliseconds multiply by 1000 and divide by the rate
// (256 * 1000 / 44100 = 5.804988...). Decibels take 20 times the base-ten logarithm (0.5 gives
// -6.0205...). Each result then shows as formatFloat shows it, and a bound shorter than the text
// keeps only its leading characters, as "Hug" from "Huge!".
const TextCase textTable[] = {
    // Fixed-width decimals: digits cut, never rounded.
    {Format::floating, 0.0, 8, "0.000000"},
    {Format::floating, -0.0, 8, "0.000000"},
    {Format::floating, 0.5, 8, "0.500000"},
    {Format::floating, -1.25, 8, "-1.25000"},
    {Format::floating, 123.456, 8, "123.4560"},
    {Format::floating, 0.7, 8, "0.699999"},
    {Format::floating, 0.0001, 8, "0.000099"},
    {Format::floating, 44100.0, 8, "44100.00"},
    {Format::floating, 1234567.0, 8, "1234567."},
    {Format::floating, -123456.0, 8, "-123456."},
    {Format::floating, 1.0, 8, "1.000000"},
    {Format::floating, 10.0, 8, "10.00000"},
    {Format::floating, 1000000.0, 8, "1000000."},
    {Format::floating, 9999999.0, 8, "9999999."},
    {Format::floating, -0.5, 8, "-0.50000"},
    {Format::floating, -1e-8, 8, "-0.00000"},
    {Format::floating, 3e-8, 8, "0.000000"},
    // Integer parts too long for the point keep their digits only.
    {Format::floating, 10000000.0, 8, "10000000"},
    {Format::floating, 12345678.0, 8, "12345678"},
    {Format::floating, 99999992.0, 8, "99999992"},
    {Format::floating, -1000000.0, 8, "-1000000"},
    {Format::floating, -1234567.0, 8, "-1234567"},
    {Format::floating, -9999999.0, 8, "-9999999"},
    // Out of range, infinite or not a number.
    {Format::floating, 100000000.0, 8, "Huge!"},
    {Format::floating, -10000000.0, 8, "Huge!"},
    {Format::floating, 3.0e38, 8, "Huge!"},
    {Format::floating, infinity, 8, "Huge!"},
    {Format::floating, -infinity, 8, "Huge!"},
    {Format::floating, nan, 8, "NaN"},
    {Format::floating, -nan, 8, "NaN"},
    // Cuts to the bound.
    {Format::floating, 0.5, 4, "0.50"},
    {Format::floating, 123.5, 2, "12"},
    {Format::floating, 12345678.0, 3, "123"},
    {Format::floating, -1.25, 1, "-"},
    {Format::floating, 0.5, 0, ""},
    {Format::floating, 100000000.0, 3, "Hug"},
    {Format::floating, nan, 2, "Na"},
    // The composed text is eight characters whatever the bound.
    {Format::floating, 0.5, 12, "0.500000"},
    {Format::floating, 1234567.0, 12, "1234567."},
    {Format::floating, 12345678.0, 12, "12345678"},
    {Format::floating, -1234567.0, 12, "-1234567"},
    {Format::floating, -1.25, 12, "-1.25000"},
    {Format::floating, 100000000.0, 12, "Huge!"},

    {Format::integer, 0, 8, "0"},
    {Format::integer, 5, 8, "5"},
    {Format::integer, -5, 8, "-5"},
    {Format::integer, 1000, 8, "1000"},
    {Format::integer, 20000, 8, "20000"},
    {Format::integer, 99999999, 8, "99999999"},
    {Format::integer, 100000000, 8, "Huge!"},
    {Format::integer, INT32_MAX, 8, "Huge!"},
    {Format::integer, -1, 8, "-1"},
    {Format::integer, -999999999, 12, "-999999999"},
    {Format::integer, -1000000000, 12, "Huge!"},
    {Format::integer, INT32_MIN, 12, "Huge!"},
    {Format::integer, 12345, 3, "123"},
    {Format::integer, -5, 1, "-"},
    {Format::integer, -12345678, 8, "-1234567"},
    {Format::integer, 7, 0, ""},

    {Format::decibels, 1.0, 8, "0.000000"},
    {Format::decibels, 0.5, 8, "-6.02059"},
    {Format::decibels, 2.0, 8, "6.020599"},
    {Format::decibels, 10.0, 8, "20.00000"},
    {Format::decibels, 0.0, 8, "-oo"},
    {Format::decibels, -0.0, 8, "-oo"},
    {Format::decibels, -1.0, 8, "-oo"},
    {Format::decibels, nan, 8, "-oo"},
    {Format::decibels, infinity, 8, "Huge!"},
    {Format::decibels, 0.0, 2, "-o"},
    {Format::decibels, 0.5, 3, "-6."},

    // At the default rate of 44100 samples per second.
    {Format::hertz, 441.0, 8, "100.0000"},
    {Format::hertz, 1.0, 8, "44100.00"},
    {Format::hertz, 0.0, 8, "0.000000"},
    {Format::hertz, -0.0, 8, "0.000000"},
    {Format::hertz, nan, 8, "0.000000"},
    {Format::hertz, -441.0, 8, "-100.000"},
    {Format::hertz, 1e-30, 8, "Huge!"},
    {Format::hertz, 441.0, 5, "100.0"},

    {Format::milliseconds, 44100.0, 8, "1000.000"},
    {Format::milliseconds, 22050.0, 8, "500.0000"},
    {Format::milliseconds, 256.0, 8, "5.804988"},
    {Format::milliseconds, 0.0, 8, "0.000000"},
    {Format::milliseconds, nan, 8, "NaN"},
    {Format::milliseconds, 256.0, 3, "5.8"},
};

// Builds the trace label from the row's operation name, input and bound, so a failing row can be
// told apart within one loop.
std::string describe(const TextCase& row) {
  static const char* const names[] = {"formatDecibels", "formatHertz", "formatMilliseconds",
                                      "formatFloat", "formatInteger"};
  return std::string(names[static_cast<int>(row.format)]) + "(" + std::to_string(row.input) +
         ", bound " + std::to_string(row.bound) + ")";
}

// Each row is checked twice: in a fresh canary buffer, and in one prefilled with bound 'x'
// characters, so a text shorter than the bound must end itself rather than rely on the buffer's
// earlier zeros. An empty mismatch text means the buffer matched.
TEST(FrameworkValueText, WorkedValuesFillTheBufferUpToTheBoundAndNoFurther) {
  for (const TextCase& row : textTable) {
    SCOPED_TRACE(describe(row));
    // A fresh effect per row keeps the default rate of 44100, which the hertz and milliseconds
    // rows rely on.
    TextEffect effect;
    CanaryBuffer buffer;
    format(effect, row.format, row.input, buffer.text(), row.bound);
    EXPECT_EQ(buffer.boundedTextMismatch(row.expected, static_cast<std::size_t>(row.bound)), "");

    // A buffer that held a longer text before reads the same afterwards.
    CanaryBuffer used(std::string(static_cast<std::size_t>(row.bound), 'x'));
    // The same effect is reused with the same expectation, so the text must come from the input,
    // bound and rate alone, not from the first call.
    format(effect, row.format, row.input, used.text(), row.bound);
    EXPECT_EQ(used.boundedTextMismatch(row.expected, static_cast<std::size_t>(row.bound)), "");
  }
}

// The null buffer with a positive bound is only called; the test checks that it returns. The
// negative bound is then checked against a canary buffer that must stay untouched.
TEST(FrameworkValueText, NullBufferOrNegativeBoundWritesNothing) {
  TextEffect effect;
  for (Format kind :
       {Format::decibels, Format::hertz, Format::milliseconds, Format::floating, Format::integer}) {
    // The inputs cover zero, a plain value, a negative, one far past eight digits and NaN, so
    // every formatting path meets both early exits.
    for (double input : {0.0, 0.5, -3.0, 1e9, nan}) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(kind)) + " of " +
                   std::to_string(input));
      format(effect, kind, input, nullptr, 8);
      CanaryBuffer buffer;
      format(effect, kind, input, buffer.text(), -1);
      EXPECT_TRUE(buffer.untouched());
    }
  }
}

// With the rate at zero, milliseconds of 0 become 0 / 0 (NaN) and milliseconds of 100 become an
// infinity (Huge!), while hertz of 100 is 0 / 100 = 0.
TEST(FrameworkValueText, ZeroSampleRateGivesNoUndefinedText) {
  TextEffect effect;
  effect.changeSampleRate(0.0f);
  const TextCase cases[] = {
      {Format::milliseconds, 0.0, 8, "NaN"},
      {Format::milliseconds, 100.0, 8, "Huge!"},
      {Format::hertz, 100.0, 8, "0.000000"},
  };
  for (const TextCase& row : cases) {
    SCOPED_TRACE(describe(row));
    CanaryBuffer buffer;
    format(effect, row.format, row.input, buffer.text(), row.bound);
    EXPECT_EQ(buffer.boundedTextMismatch(row.expected, static_cast<std::size_t>(row.bound)), "");
  }
}

// Replaces the effect's formatFloat and sample rate, to see the converting operations go through
// both as operations of the same object.
class InterceptingEffect final : public TextEffect {
 public:
  // Records each value the converters hand over, then still formats it, so the buffer ends up
  // holding real text.
  void formatFloat(float value, char* text, std::int32_t bound) noexcept override {
    seen.push_back(value);
    TextEffect::formatFloat(value, text, bound);
  }
  // A fixed rate of 1000 makes the converted values round numbers.
  float readSampleRate() noexcept override { return 1000.0f; }
  std::vector<float> seen;
};

// Five calls leave four recorded values: 20 for ten decibels, 1000 / 10 = 100 for hertz, 250 *
// 1000 / 1000 = 250 for milliseconds, and 0 for hertz of zero.
TEST(FrameworkValueText, ConvertersGoThroughTheEffectsOwnFloatFormatAndSampleRate) {
  InterceptingEffect effect;
  CanaryBuffer buffer;
  effect.formatDecibels(10.0f, buffer.text(), 8);
  effect.formatHertz(10.0f, buffer.text(), 8);
  effect.formatMilliseconds(250.0f, buffer.text(), 8);
  effect.formatHertz(0.0f, buffer.text(), 8);
  effect.formatDecibels(0.0f, buffer.text(), 8);  // "-oo" without formatFloat
  const std::vector<float> expected = {20.0f, 100.0f, 250.0f, 0.0f};
  EXPECT_EQ(effect.seen, expected);
  // The buffer holds the text of the last call, the decibels of zero.
  EXPECT_EQ(buffer.boundedTextMismatch("-oo", 8), "");
}

}  // namespace
}  // namespace vexal::test
