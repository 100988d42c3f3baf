// Every text handed across the host boundary is a bounded copy into the caller's buffer.
#pragma once

#include <cstddef>

namespace vexal {

// Copies at most maxLength characters of text, zero-fills the rest of the first maxLength bytes
// and stores a terminator at index maxLength: the buffer holds maxLength + 1 bytes and nothing
// beyond index maxLength is written. A null buffer, or a negative length, writes nothing; a null
// text counts as empty.
void copyBoundedText(char* buffer, const char* text, int maxLength) noexcept;

// Appends text after what the buffer already holds, keeping the same bound and terminator.
void appendBoundedText(char* buffer, const char* text, int maxLength) noexcept;

// Bounds of the texts the host reads.
inline constexpr int parameterTextLength = 8;
inline constexpr int programNameLength = 24;
inline constexpr int effectNameLength = 32;
inline constexpr int vendorTextLength = 64;

}  // namespace vexal
