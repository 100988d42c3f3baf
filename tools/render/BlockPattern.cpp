/*
 * Parses a --block-size value into a list of sizes and hands them out in a repeating cycle. parse
 * checks every comma-separated piece with parseBlockSize, so the list is never empty and the
 * constructor can take its largest; next() wraps, so "64,1" gives 64, 1, 64, 1, ...
 */
#include "BlockPattern.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "RenderError.h"

namespace vexal {

namespace {

std::int32_t parseBlockSize(std::string_view item, std::string_view whole) {
  std::int64_t size = 0;
  const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), size);
  // The size is parsed as 64-bit so a value past the 32-bit range reaches the range check; an
  // empty piece, trailing characters such as "8x", or 0 all fail.
  if (item.empty() || error != std::errc() || end != item.data() + item.size() || size < 1 ||
      size > BlockPattern::largestBlock) {
    throw usageError("--block-size: '" + std::string(whole) +
                     "' is not a block size or a comma-separated list of them (each 1 to " +
                     std::to_string(BlockPattern::largestBlock) + ")");
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace

BlockPattern BlockPattern::parse(std::string_view text) {
  std::vector<std::int32_t> sizes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // With no comma left, substr takes the rest, so "" or "64," yields an empty piece and a usage
    // error.
    sizes.push_back(parseBlockSize(text.substr(start, comma - start), text));
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return BlockPattern(std::move(sizes));
}

BlockPattern::BlockPattern(std::vector<std::int32_t> blockSizes)
    : sizes(std::move(blockSizes)), maximumSize(*std::max_element(sizes.begin(), sizes.end())) {}

std::int32_t BlockPattern::next() noexcept {
  const std::int32_t size = sizes[position];
  position = position + 1 == sizes.size() ? 0 : position + 1;
  return size;
}

}  // namespace vexal
