// Shared pieces of the fuzz targets: a reader that turns the fuzz input into values front to back,
// and the check that stops the run on a finding. Caller-owned buffers fenced by canary bytes are
// the tests' own (tests/support/CanaryBuffer.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace vexal::fuzz {

// Stops the run with a message; libFuzzer then saves the input that led here.
[[noreturn]] inline void fail(const char* what, long action) {
  std::fprintf(stderr, "\nFINDING at action %ld: %s\n", action, what);
  std::abort();
}

// Reads the input from the front, so that hand-made seeds are easy to write; once the input is
// used up every read answers zero.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : next(data), end(data + size) {}

  bool exhausted() const { return next == end; }

  template <typename Value>
  Value raw() {
    unsigned char bytes[sizeof(Value)] = {};
    for (auto& byte : bytes) byte = next != end ? *next++ : 0;
    Value value;
    std::memcpy(&value, bytes, sizeof(Value));
    return value;
  }

  std::uint8_t byte() { return raw<std::uint8_t>(); }

  // A value in lowest..highest (inclusive), from as few bytes as the span needs.
  std::int64_t range(std::int64_t lowest, std::int64_t highest) {
    const std::uint64_t span = static_cast<std::uint64_t>(highest - lowest);
    std::uint64_t value = 0;
    for (std::uint64_t covered = 0; covered < span; covered = (covered << 8) | 0xFF) {
      value = (value << 8) | byte();
    }
    return lowest + static_cast<std::int64_t>(span == UINT64_MAX ? value : value % (span + 1));
  }

  bool flag() { return (byte() & 1) != 0; }

  // A float that is often one of the values that break arithmetic, otherwise any bit pattern.
  float hostileFloat() {
    constexpr float palette[] = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.5f,
                                 0.6f,
                                 0.1f,
                                 1e30f,
                                 -1e30f,
                                 9.99f,
                                 -9.99f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(),
                                 std::numeric_limits<float>::min()};
    const std::uint8_t choice = byte();
    if (choice < sizeof(palette) / sizeof(palette[0])) return palette[choice];
    return raw<float>();
  }

 private:
  const std::uint8_t* next;
  const std::uint8_t* end;
};

}  // namespace vexal::fuzz
