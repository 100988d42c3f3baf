/*
 * Converts command-line text to bounded numbers with std::from_chars, checking the characters
 * first so that only plain digits, plus one point for decimals, get through. Any failure throws a
 * usage error naming the option and the accepted range, with the bounds printed by to_chars.
 */
#include "NumberParsing.h"

#include <algorithm>
#include <charconv>

#include "RenderError.h"

namespace vexal {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "1.5" and "2": printed without trailing zeros, and independent of the locale.
std::string plainNumber(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

std::int64_t parseWholeNumber(const std::string& text, const std::string& option,
                              std::int64_t least, std::int64_t most) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars for integers would take a leading '-', so this check refuses signs and empty text.
  // "007" is taken as 7, and a value past int64 fails through the error code.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (!digits || error != std::errc() || stop != end || value < least || value > most) {
    throw usageError(option + ": '" + text + "' is not a whole number from " +
                     std::to_string(least) + " to " + std::to_string(most));
  }
  return value;
}

std::vector<std::int64_t> parseNumberList(const std::string& text, const std::string& option,
                                          std::int64_t least, std::int64_t most) {
  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // On the last item comma is npos and substr clamps to the end, so "1,64,4745" gives 1, 64 and
    // 4745; "1,,2" or "1," yields an empty item.
    const std::string item = text.substr(start, comma - start);
    if (item.empty()) {
      throw usageError(option + ": '" + text + "' has an empty item; give whole numbers from " +
                       std::to_string(least) + " to " + std::to_string(most) +
                       " separated by commas");
    }
    numbers.push_back(parseWholeNumber(item, option, least, most));
    if (comma == std::string::npos) {
      return numbers;
    }
    start = comma + 1;
  }
}

double parseDecimal(const std::string& text, const std::string& option, const std::string& unit,
                    double least, double most) {
  // Digits, at most one point, at least one digit: from_chars alone would take "inf" and "1e9".
  const auto points = std::count(text.begin(), text.end(), '.');
  const bool digitsOnly =
      std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '.'; });
  const bool anyDigit = std::any_of(text.begin(), text.end(), isDigit);
  double value = 0.0;
  const char* end = text.data() + text.size();
  // The fixed format refuses exponents, and the character checks refuse "." alone (no digit) and
  // "1.2.3" (two points).
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (!digitsOnly || !anyDigit || points > 1 || error != std::errc() || stop != end ||
      !(value >= least && value <= most)) {
    throw usageError(option + ": '" + text + "' is not a number " +
                     (unit.empty() ? "" : "of " + unit + " ") + "from " + plainNumber(least) +
                     " to " + plainNumber(most));
  }
  return value;
}

}  // namespace vexal
