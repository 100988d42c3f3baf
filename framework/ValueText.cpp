// Numbers as the short texts a host shows beside a parameter. Digits are composed here, never by
// the C library, so the host's locale cannot change them.
#include <cmath>

#include "framework/BasicEffect.h"
#include "framework/BoundedText.h"

namespace vexal {
namespace {

// formatFloat composes exactly this many characters for every value it can show.
constexpr int floatTextWidth = 8;
constexpr double largestPositiveFloatText = 99999999.0;
constexpr double largestNegativeFloatMagnitude = 9999999.0;
constexpr std::int32_t smallestHugeInteger = 100000000;
constexpr std::int32_t largestNegativeIntegerMagnitude = 999999999;

char digitOf(double value) {
  return static_cast<char>('0' + static_cast<int>(std::fmod(value, 10.0)));
}

}  // namespace

void BasicEffect::formatDecibels(float gain, char* text, std::int32_t maxLength) noexcept {
  if (!(gain > 0.0f)) {
    copyBoundedText(text, "-oo", maxLength);
    return;
  }
  const double decibels = (std::log10(2.0) * std::log2(static_cast<double>(gain))) * 20.0;
  formatFloat(static_cast<float>(decibels), text, maxLength);
}

void BasicEffect::formatHertz(float samples, char* text, std::int32_t maxLength) noexcept {
  const float rate = readSampleRate();
  if (samples == 0.0f || std::isnan(samples)) {
    formatFloat(0.0f, text, maxLength);
    return;
  }
  formatFloat(static_cast<float>(static_cast<double>(rate) / samples), text, maxLength);
}

void BasicEffect::formatMilliseconds(float samples, char* text, std::int32_t maxLength) noexcept {
  const double product = static_cast<double>(samples) * 1000.0;
  formatFloat(static_cast<float>(product / readSampleRate()), text, maxLength);
}

// Sign, integer digits, point, then fractional digits cut (never rounded) to fill eight
// characters. An integer part too long for the point keeps its digits and drops the point.
void BasicEffect::formatFloat(float value, char* text, std::int32_t maxLength) noexcept {
  const double wide = value;
  if (std::isnan(wide)) {
    copyBoundedText(text, "NaN", maxLength);
    return;
  }
  const bool negative = wide < 0.0;
  const double magnitude = std::fabs(wide);
  if ((!negative && wide > largestPositiveFloatText) ||
      (negative && magnitude > largestNegativeFloatMagnitude)) {
    copyBoundedText(text, "Huge!", maxLength);
    return;
  }

  // Integer digits, least significant first.
  char integerDigits[floatTextWidth + 1];
  int integerCount = 0;
  double integerPart = std::floor(magnitude);
  integerDigits[integerCount++] = digitOf(integerPart);
  integerPart *= 0.1;
  while (integerPart >= 1.0 && integerCount < floatTextWidth) {
    integerDigits[integerCount++] = digitOf(integerPart);
    integerPart *= 0.1;
  }

  char composed[floatTextWidth + 1];
  int count = 0;
  if (negative) composed[count++] = '-';
  while (integerCount > 0) composed[count++] = integerDigits[--integerCount];
  if (count < floatTextWidth) composed[count++] = '.';
  composed[count] = '\0';
  copyBoundedText(text, composed, maxLength);
  if (count >= floatTextWidth) return;

  const int places = floatTextWidth - count;
  double fraction = std::fmod(magnitude, 1.0) * std::pow(10.0, places);
  char fractionDigits[floatTextWidth + 1];
  for (int place = places - 1; place >= 0; --place) {
    fractionDigits[place] = digitOf(fraction);
    fraction *= 0.1;
  }
  fractionDigits[places] = '\0';
  appendBoundedText(text, fractionDigits, maxLength);
}

void BasicEffect::formatInteger(std::int32_t value, char* text, std::int32_t maxLength) noexcept {
  if (value >= smallestHugeInteger || value < -largestNegativeIntegerMagnitude) {
    copyBoundedText(text, "Huge!", maxLength);
    return;
  }
  copyBoundedText(text, value < 0 ? "-" : "", maxLength);
  std::int32_t remaining = value < 0 ? -value : value;
  bool written = false;
  for (std::int32_t place = smallestHugeInteger; place >= 1; place /= 10) {
    const std::int32_t digit = remaining / place;
    remaining -= digit * place;
    if (digit > 0 || written) {
      const char digitText[2] = {static_cast<char>('0' + digit), '\0'};
      appendBoundedText(text, digitText, maxLength);
      written = true;
    }
  }
  if (!written) appendBoundedText(text, "0", maxLength);
}

}  // namespace vexal
