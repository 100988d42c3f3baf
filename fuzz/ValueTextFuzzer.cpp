// Drives the value-text operations with any value, any sample rate and every bound from 0 to 64.
// Each text must stay inside bound + 1 bytes, end with a terminator at index bound, be the first
// bound characters of the same text with the widest bound, and for values the operation can show,
// say that value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/BasicEffect.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/CanaryBuffer.h"

namespace {

using vexal::fuzz::ByteReader;
using vexal::test::CanaryBuffer;

// Every operation is formatted once with this bound as the reference text, and each smaller
// bound's text is checked against its prefix.
constexpr std::int32_t widestBound = 64;
constexpr int actionLimit = 64;
// The index of the action being checked, handed to fail() so a report names the failing action;
// the entry loop resets it for each input.
long action = 0;

void require(bool condition, const char* what) {
  if (!condition) vexal::fuzz::fail(what, action);
}

// The value-text operations belong to every effect; this one has nothing else.
class TextOnlyEffect : public vexal::BasicEffect {
 public:
  TextOnlyEffect() noexcept : BasicEffect(nullptr, 1, 0) {}
  // Rendering does nothing, so only the value-text operations inherited from BasicEffect are
  // exercised.
  void renderFloat(float**, float**, std::int32_t) noexcept override {}
};

// The entry loop maps the reader's 0..5 onto these five by taking the remainder: both 0 and 5
// select decibels.
enum class Operation { decibels, hertz, milliseconds, floatText, integerText };

// Formats into a canary buffer of bound + 1 bytes filled with 0x5A, then checks the fences and the
// terminator at index bound before copying the text out.
std::string formatted(TextOnlyEffect& effect, Operation operation, float value,
                      std::int32_t integer, std::int32_t bound) {
  CanaryBuffer buffer(static_cast<std::size_t>(bound) + 1, 0x5A);
  switch (operation) {
    case Operation::decibels: effect.formatDecibels(value, buffer.text(), bound); break;
    case Operation::hertz: effect.formatHertz(value, buffer.text(), bound); break;
    case Operation::milliseconds: effect.formatMilliseconds(value, buffer.text(), bound); break;
    case Operation::floatText: effect.formatFloat(value, buffer.text(), bound); break;
    case Operation::integerText: effect.formatInteger(integer, buffer.text(), bound); break;
  }
  require(buffer.fencesIntact(), "a value text was written past its bound");
  require(buffer.holdsBoundedText(static_cast<std::size_t>(bound)),
          "a value text is not bounded and terminated");
  return buffer.text();
}

// Accepts digits and points anywhere and a minus only at index 0; the empty string fails.
bool isNumberText(const std::string& text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!(c >= '0' && c <= '9') && c != '.' && !(c == '-' && i == 0)) return false;
  }
  return true;
}

bool isFixedWord(const std::string& text) {
  return text == "Huge!" || text == "NaN" || text == "-oo";
}

// NaN is skipped; a negative value's limit is ten times smaller because the minus uses one of the
// eight characters, so -12345678 must read "Huge!".
void checkFloatText(float value, const std::string& text) {
  const double wide = value;
  const double magnitude = std::fabs(wide);
  const bool negative = wide < 0.0;
  if (std::isnan(wide)) return;
  if ((!negative && wide > 99999999.0) || (negative && magnitude > 9999999.0)) {
    require(text == "Huge!", "a value out of range is not shown as Huge!");
    return;
  }
  require(isNumberText(text) && text.size() <= 8, "a float text is not a number of 8 characters");
  // Values whose integer part leaves room for the point show exactly eight characters, cut and
  // never rounded: the text lies at most one unit of its last place below the magnitude.
  if (magnitude >= (negative ? 1e6 : 1e7)) return;
  require(text.size() == 8, "a float text is not 8 characters long");
  require((text[0] == '-') == negative, "a float text has the wrong sign");
  const std::size_t point = text.find('.');
  require(point != std::string::npos, "a float text has no point");
  const double shown = std::fabs(std::strtod(text.c_str(), nullptr));
  // The unit of the last shown place: "3.141592" has its point at index 1 and six digits after it,
  // giving 1e-6, and 3.14159265 minus 3.141592 is about 6.5e-7, under 2e-6.
  const double lastPlace = std::pow(10.0, -static_cast<double>(text.size() - point - 1));
  require(shown <= magnitude * (1 + 1e-12) && magnitude - shown < 2 * lastPlace,
          "a float text does not show its value cut to eight characters");
}

// Values at or below -1000000000 get no exact check here; they still face the loop's character and
// ten-character rules.
void checkIntegerText(std::int32_t value, const std::string& text) {
  if (value >= 100000000) {
    require(text == "Huge!", "a large integer is not shown as Huge!");
  } else if (value > -1000000000) {
    require(text == std::to_string(value), "an integer text does not say its value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  TextOnlyEffect effect;
  for (action = 0; action < actionLimit && !reader.exhausted(); ++action) {
    const auto operation = static_cast<Operation>(reader.range(0, 5) % 5);
    // A changed sample rate persists for later actions, because the effect lives across the whole
    // loop.
    if (reader.range(0, 7) == 0) effect.changeSampleRate(reader.hostileFloat());
    const float value = reader.hostileFloat();
    const std::int32_t integer = reader.flag()
                                     ? static_cast<std::int32_t>(reader.range(-1000, 1000))
                                     : reader.raw<std::int32_t>();
    const auto bound = static_cast<std::int32_t>(reader.range(0, widestBound));

    const std::string whole = formatted(effect, operation, value, integer, widestBound);
    const std::string cut = formatted(effect, operation, value, integer, bound);
    // substr stops at the end of the string, so a bound longer than the whole text requires the
    // cut text to equal it.
    require(cut == whole.substr(0, static_cast<std::size_t>(bound)),
            "a text with a smaller bound is not the start of the whole text");
    require(isFixedWord(whole) || isNumberText(whole), "a value text holds other characters");
    require(whole.size() <= 10, "a value text is longer than a sign and nine digits");

    if (operation == Operation::floatText) checkFloatText(value, whole);
    if (operation == Operation::integerText) checkIntegerText(integer, whole);
    // The negated comparison also catches NaN, so a NaN gain must read "-oo" as well.
    if (operation == Operation::decibels && !(value > 0.0f)) {
      require(whole == "-oo", "a gain of zero or less is not shown as -oo");
    }
  }
  return 0;
}
