// A caller-owned buffer for the tests and the fuzzers: a payload fenced by canary bytes on both
// sides, in one exact-size heap block, so that a write past either end shows as a changed fence
// (and AddressSanitizer catches what jumps the fences). The payload starts as canary bytes too
// unless another fill is asked for, so that a test sees every byte an operation wrote.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::test {

class CanaryBuffer {
 public:
  static constexpr unsigned char canary = 0xA5;
  static constexpr std::size_t fenceLength = 16;
  static constexpr std::size_t defaultLength = 96;

  explicit CanaryBuffer(std::size_t length = defaultLength, unsigned char fill = canary)
      : storage(length + 2 * fenceLength, canary), payloadLength(length) {
    std::memset(data(), fill, length);
  }
  // A payload that starts with the given text (no terminator added), canary bytes after it.
  explicit CanaryBuffer(std::string_view initial, std::size_t length = defaultLength)
      : CanaryBuffer(length) {
    initial.copy(text(), initial.size() < length ? initial.size() : length);
  }

  unsigned char* data() { return storage.data() + fenceLength; }
  char* text() { return reinterpret_cast<char*>(data()); }
  std::size_t size() const { return payloadLength; }
  unsigned char operator[](std::size_t index) const { return payloadAt(index); }
  std::vector<unsigned char> payload() const {
    return {storage.begin() + fenceLength, storage.begin() + fenceLength + payloadLength};
  }

  bool fencesIntact() const {
    for (std::size_t i = 0; i < fenceLength; ++i) {
      if (storage[i] != canary || storage[fenceLength + payloadLength + i] != canary) return false;
    }
    return true;
  }
  // Nothing was written anywhere: payload and fences still all canary.
  bool untouched() const {
    for (unsigned char byte : storage) {
      if (byte != canary) return false;
    }
    return true;
  }

  // A bounded text as a host reads it: a terminator at index bound, and only zero bytes between
  // the end of the text and that terminator.
  bool holdsBoundedText(std::size_t bound) const {
    if (bound >= payloadLength || payloadAt(bound) != 0) return false;
    std::size_t i = 0;
    while (payloadAt(i) != 0) ++i;
    for (; i <= bound; ++i) {
      if (payloadAt(i) != 0) return false;
    }
    return true;
  }

  // The bounded-copy contract for bound n: the expected text, zero bytes up to and including
  // index n, the canary from index n + 1 on and in both fences. Empty when the buffer keeps it,
  // otherwise a one-line account of the first byte that breaks it.
  std::string boundedTextMismatch(std::string_view expected, std::size_t bound) const {
    if (expected.size() > bound) return "the expected text is longer than the bound";
    if (bound >= payloadLength) return "the bound lies outside the buffer";
    if (!fencesIntact()) return "a fence byte changed";
    for (std::size_t i = 0; i < payloadLength; ++i) {
      const auto want = static_cast<unsigned char>(
          i < expected.size() ? expected[i] : (i <= bound ? '\0' : static_cast<char>(canary)));
      if (payloadAt(i) != want) {
        return "byte " + std::to_string(i) + " is " + std::to_string(payloadAt(i)) + ", wanted " +
               std::to_string(want) + "; the buffer reads \"" +
               std::string(reinterpret_cast<const char*>(&payloadAt(0)), bound) + "\"";
      }
    }
    return {};
  }

 private:
  const unsigned char& payloadAt(std::size_t index) const { return storage[fenceLength + index]; }

  std::vector<unsigned char> storage;
  std::size_t payloadLength;
};

}  // namespace vexal::test
