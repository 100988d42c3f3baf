// Strict reading of the numbers typed on the command line: plain decimal digits, nothing the C
// library would also take (hexadecimal, exponents, infinity, NaN, blanks, signs where none fit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal {

// A whole decimal number from `least` to `most`. Throws a usage error naming `option` and the
// range otherwise.
std::int64_t parseWholeNumber(const std::string& text, const std::string& option,
                              std::int64_t least, std::int64_t most);

// A comma-separated list of such numbers; an empty item is refused like a bad one.
std::vector<std::int64_t> parseNumberList(const std::string& text, const std::string& option,
                                          std::int64_t least, std::int64_t most);

// A decimal number with an optional fraction ("2", "0.25", ".5", "3."), from `least` to `most`
// (both finite and at least 0). Throws a usage error naming `option`, `unit` (when not empty)
// and the range.
double parseDecimal(const std::string& text, const std::string& option, const std::string& unit,
                    double least, double most);

}  // namespace vexal
