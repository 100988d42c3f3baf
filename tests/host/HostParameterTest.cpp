// What a host shows of the effect: identity texts, the four parameters with their titles, units
// and value texts, and the program name, all through the descriptor's entries and opcodes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "framework/Opcodes.h"
#include "tests/host/PluginHostTest.h"
#include "tests/support/CanaryBuffer.h"

namespace vexal::test {
namespace {

using HostParameters = PluginHostTest;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Each identity opcode returns 1 and copies its text within its own bound of 32 or 64, and returns
// 0 when given no buffer.
TEST_F(HostParameters, IdentityTextsAreBoundedCopies) {
  PluginInstance instance = open();
  struct Case {
    std::int32_t opcode;
    const char* text;
    std::size_t bound;
  };
  for (const Case& c :
       {Case{opcode::effectName, "Tarvolin", 32}, Case{opcode::vendorText, "Pelosu", 64},
        Case{opcode::productText, "Tarvolin", 64}}) {
    SCOPED_TRACE(c.opcode);
    CanaryBuffer buffer;
    EXPECT_EQ(instance.dispatch(c.opcode, 0, 0, buffer.text()), 1);
    EXPECT_EQ(buffer.boundedTextMismatch(c.text, c.bound), "");
    EXPECT_EQ(instance.dispatch(c.opcode, 0, 0, nullptr), 0) << "null buffer";
  }
  // The vendor version comes back as the dispatch result itself, with no buffer.
  EXPECT_EQ(instance.dispatch(opcode::vendorVersion), 1000);
}

// For each of the four parameters, this checks the default value and all three texts within the
// eight-character bound; these opcodes return 0 even when they write.
TEST_F(HostParameters, DefaultsWithTitlesUnitsAndValueTexts) {
  PluginInstance instance = open();
  struct Case {
    float value;
    const char* title;
    const char* unit;
    const char* valueText;
  };
  // DELAY shows its sample count, 0.5 times 40000 = 20000, while the other three show the float
  // itself.
  const Case cases[4] = {{0.5f, "DELAY", "sasmples", "20000"},
                         {0.5f, "DEPTH", " ", "0.500000"},
                         {0.6f, "KEYON", " ", "0.600000"},
                         {0.1f, "KEYOFF", " ", "0.100000"}};
  for (std::int32_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    const Case& c = cases[index];
    EXPECT_EQ(instance.getParameter(index), c.value);
    for (auto [code, text] :
         {std::pair{opcode::parameterTitle, c.title}, std::pair{opcode::parameterUnit, c.unit},
          std::pair{opcode::parameterValueText, c.valueText}}) {
      CanaryBuffer buffer;
      EXPECT_EQ(instance.dispatch(code, index, 0, buffer.text()), 0);
      EXPECT_EQ(buffer.boundedTextMismatch(text, 8), "");
    }
  }
}

// Indices below zero or from four up, the extremes included, leave every parameter as it was, read
// as 1, and write no text.
TEST_F(HostParameters, IndicesOutsideTheFourChangeNothingAndReadOne) {
  PluginInstance instance = open();
  for (std::int32_t index : {4, -1, 5, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(index);
    instance.setParameter(index, 0.0f);
    EXPECT_EQ(instance.getParameter(index), 1.0f);
    for (std::int32_t code :
         {opcode::parameterTitle, opcode::parameterUnit, opcode::parameterValueText}) {
      CanaryBuffer buffer;
      EXPECT_EQ(instance.dispatch(code, index, 0, buffer.text()), 0);
      EXPECT_TRUE(buffer.untouched()) << "opcode " << code;
    }
  }
  // This is checked after the loop, so a stray set by any out-of-range index would show here.
  const float defaults[4] = {0.5f, 0.5f, 0.6f, 0.1f};
  for (std::int32_t index = 0; index < 4; ++index) {
    EXPECT_EQ(instance.getParameter(index), defaults[index]) << index;
  }
}

// Null buffers for the name and parameter texts return 0, and a rename from a null buffer keeps
// the name "Default".
TEST_F(HostParameters, NullTextBuffersAreLeftAlone) {
  PluginInstance instance = open();
  for (std::int32_t code : {opcode::programName, opcode::parameterUnit, opcode::parameterValueText,
                            opcode::parameterTitle}) {
    EXPECT_EQ(instance.dispatch(code, 0, 0, nullptr), 0) << code;
  }
  EXPECT_EQ(instance.dispatch(opcode::renameProgram, 0, 0, nullptr), 0);
  CanaryBuffer buffer;
  instance.dispatch(opcode::programName, 0, 0, buffer.text());
  EXPECT_EQ(buffer.boundedTextMismatch("Default", 24), "");
}

// A value as the host sets it: it reads back as the same float (bit for bit, NaN as NaN) and shows
// as the given text; the other three parameters keep their defaults.
struct ValueCase {
  std::int32_t index;
  float value;
  const char* text;
};

// Google Test calls this to print a parameter in its messages instead of the parameter's raw
// bytes.
void PrintTo(const ValueCase& c, std::ostream* out) {
  *out << "index " << c.index << " value " << c.value << " shows " << c.text;
}

class HostParameterValues : public PluginHostTest,
                            public ::testing::WithParamInterface<ValueCase> {};

// Each row runs on a fresh instance, so the one set call is the only change it sees.
TEST_P(HostParameterValues, ReadsBackAndShowsItsText) {
  const ValueCase& c = GetParam();
  PluginInstance instance = open();
  instance.setParameter(c.index, c.value);

  const float readBack = instance.getParameter(c.index);
  // NaN is compared by kind only, since equality never holds for NaN; other values are compared by
  // their bits, which tells -0.0 from 0.0.
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(readBack));
  } else {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(readBack), std::bit_cast<std::uint32_t>(c.value));
  }
  CanaryBuffer buffer;
  instance.dispatch(opcode::parameterValueText, c.index, 0, buffer.text());
  EXPECT_EQ(buffer.boundedTextMismatch(c.text, 8), "");

  const float defaults[4] = {0.5f, 0.5f, 0.6f, 0.1f};
  for (std::int32_t other = 0; other < 4; ++other) {
    if (other == c.index) continue;
    EXPECT_EQ(instance.getParameter(other), defaults[other]) << other;
  }
}

// The DELAY rows trace as truncation. 0.7f is just below 0.7, so 0.7f * 40000 is 27999.99... and
// shows 27999. 2499.999755859375 * 40000 = 99999990.23 shows 99999990, while 2500 * 40000 =
// 100000000 has nine digits and shows Huge!, as formatInteger does at eight characters.
INSTANTIATE_TEST_SUITE_P(
    Table, HostParameterValues,
    ::testing::Values(
        // DELAY shows its sample count: the float times 40000, truncated.
        ValueCase{0, 0.7f, "27999"}, ValueCase{0, 0.3f, "12000"}, ValueCase{0, 1.0f, "40000"},
        ValueCase{0, 0.0f, "0"}, ValueCase{0, -0.25f, "-10000"}, ValueCase{0, 0.5f, "20000"},
        ValueCase{0, 2499.999755859375f, "99999990"}, ValueCase{0, 2500.0f, "Huge!"},
        // Out of range: NaN counts 0 samples; huge values saturate and show as too large.
        ValueCase{0, nan, "0"}, ValueCase{0, 1e30f, "Huge!"}, ValueCase{0, -1e30f, "Huge!"},
        ValueCase{0, infinity, "Huge!"}, ValueCase{0, -infinity, "Huge!"},
        // The other three show the float itself.
        ValueCase{1, 0.7f, "0.699999"}, ValueCase{1, 1.0f, "1.000000"},
        ValueCase{2, 0.0f, "0.000000"}, ValueCase{2, -0.5f, "-0.50000"},
        ValueCase{3, 0.25f, "0.250000"}, ValueCase{1, nan, "NaN"}, ValueCase{2, 1e30f, "Huge!"},
        ValueCase{3, -infinity, "Huge!"}));

// The name is read with a bound of 24, and a 30-character rename keeps the first 24 characters.
TEST_F(HostParameters, ProgramRenameKeepsTheFirst24Characters) {
  PluginInstance instance = open();
  CanaryBuffer buffer;
  instance.dispatch(opcode::programName, 0, 0, buffer.text());
  EXPECT_EQ(buffer.boundedTextMismatch("Default", 24), "");

  char longName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
  // The rename returns 0, and the check that follows shows the host's buffer unchanged.
  EXPECT_EQ(instance.dispatch(opcode::renameProgram, 0, 0, longName), 0);
  EXPECT_EQ(std::string(longName), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")
      << "the host's text is read only";
  // A fresh canary buffer, so the read that follows is judged on its own bytes.
  buffer = CanaryBuffer();
  instance.dispatch(opcode::programName, 0, 0, buffer.text());
  EXPECT_EQ(buffer.boundedTextMismatch("ABCDEFGHIJKLMNOPQRSTUVWX", 24), "");

  // A shorter name after a longer one leaves nothing of the old.
  char shortName[] = "Hi";
  // Read back in a fresh buffer, "Hi" must end there, with none of the 24 characters stored before
  // it.
  instance.dispatch(opcode::renameProgram, 0, 0, shortName);
  buffer = CanaryBuffer();
  instance.dispatch(opcode::programName, 0, 0, buffer.text());
  EXPECT_EQ(buffer.boundedTextMismatch("Hi", 24), "");
}

}  // namespace
}  // namespace vexal::test
