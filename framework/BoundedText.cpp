/*
 * Bounded copy and append into caller buffers of maxLength + 1 bytes, both ending with a
 * terminator at index maxLength.
 */
#include "framework/BoundedText.h"

namespace vexal {

void copyBoundedText(char* buffer, const char* text, int maxLength) noexcept {
  if (buffer == nullptr || maxLength < 0) return;
  int index = 0;
  if (text != nullptr) {
    for (; index < maxLength && text[index] != '\0'; ++index) buffer[index] = text[index];
  }
  // With maxLength 8 and text "abc", indices 3 to 8 become zero.
  for (; index <= maxLength; ++index) buffer[index] = '\0';
}

void appendBoundedText(char* buffer, const char* text, int maxLength) noexcept {
  if (buffer == nullptr || maxLength < 0) return;
  int index = 0;
  while (index < maxLength && buffer[index] != '\0') ++index;
  if (text != nullptr) {
    for (; index < maxLength && *text != '\0'; ++index, ++text) buffer[index] = *text;
  }
  if (index < maxLength) buffer[index] = '\0';
  // Written even when the append has filled all maxLength characters.
  buffer[maxLength] = '\0';
}

}  // namespace vexal
