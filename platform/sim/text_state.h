// The live text of one simulated text element: its UTF-8 contents and its selection,
// counted in UTF-16 code units as the accessibility interface reports them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::sim {

// Text and selection of an editable or readable text element.
struct TextState {
  std::string value;
  int64_t selectionLocation = 0;  // UTF-16 units
  int64_t selectionLength = 0;    // UTF-16 units, never negative

  // Length of the text in UTF-16 units.
  int64_t length() const;
  std::string selectedText() const;

  // Selects [location, location + length), clamped to the text; a boundary inside a
  // surrogate pair moves to the start of that code point.
  void select(int64_t location, int64_t length);
  // Replaces the selection with `text` and leaves the cursor after it.
  void replaceSelection(std::string_view text);
  // Replaces the whole text; the cursor goes to the end.
  void setValue(std::string text);
  // Delete key: removes the selection, or the one user-perceived character before the cursor.
  void deleteBackward();
  // Forward delete: removes the selection, or the character after the cursor.
  void deleteForward();
  // Arrow keys: collapse the selection to its edge, or move one character.
  void moveLeft();
  void moveRight();
};

// Byte offset in `text` of UTF-16 position `units` (clamped; a position inside a surrogate
// pair gives the start of that code point).
std::size_t byteOffsetOfUtf16(std::string_view text, int64_t units);

// The text of UTF-16 range [location, location + length), clamped to the text.
std::string utf16Substring(std::string_view text, int64_t location, int64_t length);

}  // namespace platform::sim
