// The sequence of block sizes handed to the plug-in: one size, or a comma-separated list that
// repeats, so that block-size bugs in a plug-in show up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vexal {

class BlockPattern {
 public:
  // Largest block the tool hands over; the buffers are allocated once at this size.
  static constexpr std::int32_t largestBlock = 1 << 20;

  // Throws a usage error for anything but positive whole numbers up to largestBlock.
  static BlockPattern parse(std::string_view text);

  std::int32_t next() noexcept;
  std::int32_t maximum() const noexcept { return maximumSize; }

 private:
  explicit BlockPattern(std::vector<std::int32_t> blockSizes);

  std::vector<std::int32_t> sizes;
  std::size_t position = 0;
  std::int32_t maximumSize = 0;
};

}  // namespace vexal
