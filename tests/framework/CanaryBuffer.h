// A caller's text buffer whose bytes all start as a canary, so that a write past the bound shows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexal::test {

class CanaryBuffer {
 public:
  static constexpr char canary = static_cast<char>(0xA5);
  static constexpr std::size_t size = 96;

  CanaryBuffer() { bytes.fill(canary); }
  explicit CanaryBuffer(std::string_view initial) : CanaryBuffer() {
    initial.copy(bytes.data(), initial.size());
  }

  char* data() { return bytes.data(); }
  char operator[](std::size_t index) const { return bytes[index]; }
  bool untouched() const {
    for (char byte : bytes) {
      if (byte != canary) return false;
    }
    return true;
  }

  // The bounded-copy contract for bound n: the text, zeros up to and including index n, and the
  // canary untouched from index n + 1 on.
  ::testing::AssertionResult holdsBoundedText(std::string_view expected, int bound) const {
    const auto n = static_cast<std::size_t>(bound);
    if (expected.size() > n) return ::testing::AssertionFailure() << "expected text longer than n";
    for (std::size_t i = 0; i < size; ++i) {
      const char want = i < expected.size() ? expected[i] : (i <= n ? '\0' : canary);
      if (bytes[i] != want) {
        return ::testing::AssertionFailure()
               << "byte " << i << " is " << static_cast<int>(static_cast<unsigned char>(bytes[i]))
               << ", wanted " << static_cast<int>(static_cast<unsigned char>(want))
               << "; buffer reads \"" << std::string(bytes.data(), n) << "\"";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::array<char, size> bytes;
};

}  // namespace vexal::test
