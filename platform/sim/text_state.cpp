/*
 * Keeps a text's UTF-8 bytes and its UTF-16 selection in step. Edits and cursor moves turn the
 * selection into byte offsets by scanning from the start of the text, work on whole characters
 * there, and count units again where the cursor has moved. Nothing here locks, so callers must not
 * use one object from several threads while it changes.
 */
#include "text_state.h"

#include <common/text.h>

#include <algorithm>

namespace platform::sim {

std::size_t byteOffsetOfUtf16(std::string_view text, int64_t units) {
  std::size_t offset = 0;
  int64_t counted = 0;
  while (offset < text.size()) {
    const auto cp = common::text::decodeUtf8(text.substr(offset));
    const int64_t width = cp.value > 0xFFFF ? 2 : 1;
    // Stops before a code point that would pass the target. With "a" and then a surrogate pair,
    // units 2 stops at byte 1, since 1 + 2 > 2. A negative target stops at byte 0.
    if (counted + width > units) break;
    counted += width;
    offset += cp.length;
  }
  return offset;
}

std::string utf16Substring(std::string_view text, int64_t location, int64_t length) {
  if (location < 0) location = 0;
  if (length < 0) length = 0;
  const std::size_t start = byteOffsetOfUtf16(text, location);
  const std::size_t end = byteOffsetOfUtf16(text, location + length);
  // Both ends round down, so on a lone surrogate pair the range (0, 1) is empty while (1, 1) gives
  // the whole pair.
  return std::string(text.substr(start, end > start ? end - start : 0));
}

namespace {

int64_t utf16Units(std::string_view text) { return static_cast<int64_t>(common::text::utf16Length(text)); }

// UTF-16 position of a byte offset that lies on a code point boundary.
int64_t unitsBefore(std::string_view text, std::size_t byteOffset) { return utf16Units(text.substr(0, byteOffset)); }

}  // namespace

int64_t TextState::length() const { return utf16Units(value); }

std::string TextState::selectedText() const { return utf16Substring(value, selectionLocation, selectionLength); }

void TextState::select(int64_t location, int64_t len) {
  const int64_t total = length();
  location = std::clamp<int64_t>(location, 0, total);
  // Needs the clamped location, which keeps the upper bound from going negative: select(8, 5) on
  // 10 units leaves a length of 2.
  len = std::clamp<int64_t>(len, 0, total - location);
  // Snap both ends to code point boundaries.
  const std::size_t start = byteOffsetOfUtf16(value, location);
  const std::size_t end = byteOffsetOfUtf16(value, location + len);
  selectionLocation = unitsBefore(value, start);
  // Measured again after snapping, as the length can grow: (1, 1) inside a lone pair becomes (0,
  // 2).
  selectionLength = unitsBefore(value, end) - selectionLocation;
}

void TextState::replaceSelection(std::string_view text) {
  const std::size_t start = byteOffsetOfUtf16(value, selectionLocation);
  // Both offsets must be taken before the replacement, while the selection still describes the old
  // text.
  const std::size_t end = byteOffsetOfUtf16(value, selectionLocation + selectionLength);
  value.replace(start, end - start, text);
  selectionLocation = unitsBefore(value, start + text.size());
  selectionLength = 0;
}

void TextState::setValue(std::string text) {
  value = std::move(text);
  selectionLocation = length();
  selectionLength = 0;
}

void TextState::deleteBackward() {
  if (selectionLength > 0) {
    replaceSelection({});
    return;
  }
  const std::size_t cursor = byteOffsetOfUtf16(value, selectionLocation);
  if (cursor == 0) return;
  // One character may span several code points: "e" with a combining accent is 3 bytes and 2
  // units, all removed together.
  const std::string last = common::text::lastCharacters(std::string_view(value).substr(0, cursor), 1);
  const std::size_t start = cursor - last.size();
  value.erase(start, last.size());
  selectionLocation = unitsBefore(value, start);
}

void TextState::deleteForward() {
  if (selectionLength > 0) {
    replaceSelection({});
    return;
  }
  const std::size_t cursor = byteOffsetOfUtf16(value, selectionLocation);
  if (cursor >= value.size()) return;
  const std::string next = common::text::firstCharacters(std::string_view(value).substr(cursor), 1);
  // The text before the cursor is untouched, so the selection location stays valid.
  value.erase(cursor, next.size());
}

void TextState::moveLeft() {
  if (selectionLength > 0) {
    // The location is already the left edge, so dropping the length is enough.
    selectionLength = 0;
    return;
  }
  const std::size_t cursor = byteOffsetOfUtf16(value, selectionLocation);
  const std::string last = common::text::lastCharacters(std::string_view(value).substr(0, cursor), 1);
  selectionLocation = unitsBefore(value, cursor - last.size());
}

void TextState::moveRight() {
  if (selectionLength > 0) {
    // Must come before the length is cleared, or the cursor would stay at the left edge.
    selectionLocation += selectionLength;
    selectionLength = 0;
    return;
  }
  const std::size_t cursor = byteOffsetOfUtf16(value, selectionLocation);
  const std::string next = common::text::firstCharacters(std::string_view(value).substr(cursor), 1);
  selectionLocation = unitsBefore(value, cursor + next.size());
}

}  // namespace platform::sim
