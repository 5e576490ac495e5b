// The input state of the focused element: the text before the selection (or cursor), the
// selection and the text after it, as the JSON object the host reads before and after an
// insertion.
#pragma once

#include <platform/accessibility.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

// Most characters kept of the text before and of the text after the selection.
inline constexpr std::size_t kContextCharacterLimit = 5000;

// The fixed answers that are not built by the JSON writer.
inline constexpr std::string_view kNoFocusedElementJson = R"({"error":"no_focused_element"})";
inline constexpr std::string_view kNoUsableRangeJson = "{}";
inline constexpr std::string_view kSerializeFailureJson = R"({"error": "Failed to serialize result"})";

// The three parts of a text around a selection. Views into text the caller keeps alive.
struct TextAroundSelection {
  std::string_view before;
  std::string_view selected;
  std::string_view after;
};

// Splits an element's text at its selected range as the accessibility interface reports
// it, in UTF-16 code units. The range is first widened to whole user-perceived characters
// (a start inside a character moves to its start, an end inside one to its end), then
// clamped to the text: a location past the end gives a cursor at the end. A range that
// ends before it starts (a negative length) is unusable: everything is after the cursor.
TextAroundSelection splitAtUtf16Range(std::string_view text, int64_t location, int64_t length);

// Splits web-style text read through text markers: the whole text, the selected text, and
// the texts from the document start to the selection's start and end markers (a selection
// made backwards has its end marker in front). The text before is the text up to the
// front marker, the one with fewer characters; the text after is the whole text without
// as many leading characters as the before and selected texts have together.
TextAroundSelection splitAtMarkers(std::string_view fullText, std::string_view selectedText,
                                   std::string_view textToStart, std::string_view textToEnd);

// The same by counting every text's characters, whatever the texts are. splitAtMarkers
// gives the same answer, but skips the counting when the texts agree with each other.
TextAroundSelection splitAtMarkersByCounting(std::string_view fullText, std::string_view selectedText,
                                             std::string_view textToStart, std::string_view textToEnd);

// Shortens the parts (last 5000 characters before, first 5000 after, the selection whole)
// and writes the compact input-state object; the serialise-failure object when it cannot.
std::string inputStateJson(const TextAroundSelection& parts);

// The text of a text-marker range of the element, or nothing when it cannot be read.
std::optional<std::string> getTextForTextMarkerRange(const platform::ax::ElementRef& element,
                                                     const platform::ax::TextMarkerRange& range);

// The focused element's input state as JSON (one of the fixed forms when it cannot be read).
std::string getCurrentInputState();

}  // namespace wendrel
