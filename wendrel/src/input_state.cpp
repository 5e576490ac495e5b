#include "input_state.h"

#include <common/json.h>
#include <common/stdout_line.h>
#include <common/text.h>

#include <limits>

namespace wendrel {

namespace ax = platform::ax;
namespace text = common::text;

namespace {

// ---- positions in UTF-16 units and in bytes ---------------------------------------------

// A scan along UTF-8 text that keeps the byte offset and the UTF-16 units before it.
struct Utf16Scan {
  std::size_t byte = 0;
  std::size_t units = 0;
};

// Moves `scan` forward until it stands at UTF-16 offset `target` or at the end of the
// text. A target between the two units of a surrogate pair stops before the pair, or after
// it with `roundUp`. Returns whether the target was reached (false: the text ended first).
bool scanToUtf16(std::string_view text, Utf16Scan& scan, std::size_t target, bool roundUp) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  while (scan.units < target) {
    if (scan.byte >= size) return false;
    if (bytes[scan.byte] < 0x80) {
      ++scan.byte;
      ++scan.units;
      continue;
    }
    const text::DecodedCodePoint decoded = text::decodeUtf8(text.substr(scan.byte));
    const std::size_t units = decoded.value > 0xFFFF ? 2 : 1;
    if (scan.units + units > target && !roundUp) return true;
    scan.byte += decoded.length;
    scan.units += units;
  }
  return true;
}

// Whether a character boundary certainly lies at byte `offset` without looking further:
// at either end of the text, and between two ASCII characters other than CR LF (nothing
// extends or joins an ASCII character from the left, and no ASCII character prepends).
// The segmentation of the text from such a boundary on is also that of the whole text.
bool isPlainBoundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  const auto left = static_cast<unsigned char>(text[offset - 1]);
  const auto right = static_cast<unsigned char>(text[offset]);
  return left < 0x80 && right < 0x80 && !(left == '\r' && right == '\n');
}

// The character boundaries enclosing byte `offset`: the last at or before it and the
// first at or after it (both `offset` when it is one). Walks only from the nearest plain
// boundary behind it, so the cost does not grow with the text in front of it.
struct Enclosing {
  std::size_t atOrBefore;
  std::size_t atOrAfter;
};

Enclosing enclosingBoundaries(std::string_view fullText, std::size_t offset) {
  if (isPlainBoundary(fullText, offset)) return {offset, offset};
  std::size_t from = offset;
  while (!isPlainBoundary(fullText, from)) --from;
  const std::string_view rest = fullText.substr(from);
  text::CharacterWalker walker(rest);
  std::size_t previous = from;
  while (auto next = walker.next()) {
    const std::size_t boundary = from + *next;
    if (boundary == offset) return {offset, offset};
    if (boundary > offset) return {previous, boundary};
    previous = boundary;
  }
  return {previous, fullText.size()};
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

// ---- reading the focused element ---------------------------------------------------------

std::optional<ax::Value> readAttribute(const ax::ElementRef& element, std::string_view attribute) {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(element, attribute, &value) != ax::kAXErrorSuccess) return std::nullopt;
  return value;
}

ax::ElementRef focusedElement() {
  ax::ElementRef systemWide = ax::createSystemWide();
  if (!systemWide) return nullptr;
  std::optional<ax::Value> focused = readAttribute(systemWide, "AXFocusedUIElement");
  if (!focused) return nullptr;
  const ax::ElementRef* element = focused->get<ax::ElementRef>();
  return element ? *element : nullptr;
}

// Web-style text: the whole text, the selection and the texts up to either end of the
// selection, all read through text markers.
std::string markerPathState(const ax::ElementRef& element, const ax::TextMarkerRange& selection) {
  std::optional<ax::Value> whole;
  if (ax::copyParameterizedAttributeValue(element, "AXTextMarkerRangeForUIElement", ax::Value(element), &whole) !=
          ax::kAXErrorSuccess ||
      !whole || !whole->is<ax::TextMarkerRange>()) {
    return std::string(kNoUsableRangeJson);
  }
  const ax::TextMarkerRange& document = *whole->get<ax::TextMarkerRange>();
  const std::string fullText = getTextForTextMarkerRange(element, document).value_or(std::string());

  const ax::TextMarkerRef selectionStart = ax::textMarkerRangeCopyStartMarker(selection);
  const ax::TextMarkerRef selectionEnd = ax::textMarkerRangeCopyEndMarker(selection);

  std::string selectedText;
  if (auto selected = getTextForTextMarkerRange(element, selection)) {
    selectedText = std::move(*selected);
    common::printLine("✅ AXStringForTextMarkerRange attribute successfully retrieved: " + selectedText);
  }

  const ax::TextMarkerRef documentStart = ax::textMarkerRangeCopyStartMarker(document);
  const std::string textToStart =
      getTextForTextMarkerRange(element, ax::textMarkerRangeCreate(documentStart, selectionStart))
          .value_or(std::string());
  const std::string textToEnd =
      getTextForTextMarkerRange(element, ax::textMarkerRangeCreate(documentStart, selectionEnd))
          .value_or(std::string());

  return inputStateJson(splitAtMarkers(fullText, selectedText, textToStart, textToEnd));
}

// Ordinary text fields: the value and the selected range, read in one message.
std::string valuePathState(const ax::ElementRef& element) {
  std::vector<ax::Value> values;
  if (ax::copyMultipleAttributeValues(element, {"AXValue", "AXSelectedTextRange"}, 0, &values) !=
          ax::kAXErrorSuccess ||
      values.empty()) {
    return std::string(kNoUsableRangeJson);
  }
  const std::string* value = values[0].get<std::string>();
  const std::string_view fieldText = value ? std::string_view(*value) : std::string_view();
  ax::Range range;
  if (values.size() < 2 || !ax::valueGetValue(values[1], ax::kAXValueCFRangeType, &range)) {
    return std::string(kNoUsableRangeJson);
  }
  return inputStateJson(splitAtUtf16Range(fieldText, range.location, range.length));
}

}  // namespace

TextAroundSelection splitAtUtf16Range(std::string_view fieldText, int64_t location, int64_t length) {
  const TextAroundSelection unusable{{}, {}, fieldText};
  const int64_t end = saturatingAdd(location, length);

  // The start, clamped to the text (a location past the end is the end).
  Utf16Scan scan;
  std::size_t start16 = 0;
  if (location > 0) {
    const bool reached = scanToUtf16(fieldText, scan, static_cast<std::size_t>(location), false);
    start16 = reached ? static_cast<std::size_t>(location) : scan.units;
  }
  // A range that ends in front of its (clamped) start selects nothing sensible.
  if ((end > 0 ? static_cast<uint64_t>(end) : 0) < start16) return unusable;
  const std::size_t startByte = scan.byte;
  if (end > 0) scanToUtf16(fieldText, scan, static_cast<std::size_t>(end), true);
  const std::size_t endByte = scan.byte;

  // Whole characters only: never cut a character the user sees as one.
  const std::size_t from = enclosingBoundaries(fieldText, startByte).atOrBefore;
  const std::size_t to = enclosingBoundaries(fieldText, endByte).atOrAfter;
  return {fieldText.substr(0, from), fieldText.substr(from, to - from), fieldText.substr(to)};
}

TextAroundSelection splitAtMarkersByCounting(std::string_view fullText, std::string_view selectedText,
                                             std::string_view textToStart, std::string_view textToEnd) {
  // The front of the selection: its end marker when the selection was made backwards,
  // which shows as fewer characters up to the end than up to the start.
  std::string_view before = textToStart;
  std::size_t beforeCount = text::characterCount(textToStart);
  if (textToEnd != textToStart) {
    const std::size_t endCount = text::characterCount(textToEnd);
    if (endCount < beforeCount) {
      before = textToEnd;
      beforeCount = endCount;
    }
  }
  const std::size_t lead = beforeCount + text::characterCount(selectedText);
  text::CharacterWalker walker(fullText);
  const std::string_view after = walker.skip(lead) == lead ? fullText.substr(walker.position()) : std::string_view();
  return {before, selectedText, after};
}

TextAroundSelection splitAtMarkers(std::string_view fullText, std::string_view selectedText,
                                   std::string_view textToStart, std::string_view textToEnd) {
  // An application that answers consistently gives two prefixes of the whole text that
  // differ by exactly the selected text and end between characters. Then the counts are
  // known without walking the document: the shorter prefix has fewer characters when
  // anything is selected (the segmentation of a text up to a character boundary is that
  // of the whole text), so it is the text before, and the text after starts where the
  // longer prefix ends.
  std::string_view shorter = textToStart, longer = textToEnd;
  if (shorter.size() > longer.size()) std::swap(shorter, longer);
  const bool consistent = longer.size() <= fullText.size() && longer.size() - shorter.size() == selectedText.size() &&
                          fullText.compare(0, longer.size(), longer) == 0 &&
                          longer.compare(0, shorter.size(), shorter) == 0 &&
                          longer.compare(shorter.size(), selectedText.size(), selectedText) == 0 &&
                          enclosingBoundaries(fullText, shorter.size()).atOrBefore == shorter.size() &&
                          enclosingBoundaries(fullText, longer.size()).atOrBefore == longer.size();
  if (!consistent) return splitAtMarkersByCounting(fullText, selectedText, textToStart, textToEnd);
  return {shorter, selectedText, fullText.substr(longer.size())};
}

std::string inputStateJson(const TextAroundSelection& parts) {
  std::string before = text::lastCharacters(parts.before, kContextCharacterLimit);
  std::string after = text::firstCharacters(parts.after, kContextCharacterLimit);
  const std::size_t startIndex = text::characterCount(before);
  const std::size_t endIndex = startIndex + text::characterCount(parts.selected);

  common::json::OrderedValue object = common::json::OrderedValue::object();
  object["startIndex"] = startIndex;
  object["endIndex"] = endIndex;
  object["beforeText"] = std::move(before);
  object["selectedText"] = std::string(parts.selected);
  object["afterText"] = std::move(after);
  std::optional<std::string> written = common::json::writeCompact(object);
  if (!written || !text::isValidUtf8(*written)) return std::string(kSerializeFailureJson);
  return std::move(*written);
}

std::optional<std::string> getTextForTextMarkerRange(const ax::ElementRef& element,
                                                     const ax::TextMarkerRange& range) {
  std::optional<ax::Value> value;
  if (ax::copyParameterizedAttributeValue(element, "AXStringForTextMarkerRange", ax::Value(range), &value) !=
          ax::kAXErrorSuccess ||
      !value) {
    return std::nullopt;
  }
  if (std::string* string = std::get_if<std::string>(&value->data)) return std::move(*string);
  return std::nullopt;
}

std::string getCurrentInputState() {
  const ax::ElementRef element = focusedElement();
  if (!element) return std::string(kNoFocusedElementJson);
  if (std::optional<ax::Value> selection = readAttribute(element, "AXSelectedTextMarkerRange")) {
    if (const auto* range = selection->get<ax::TextMarkerRange>()) return markerPathState(element, *range);
  }
  return valuePathState(element);
}

}  // namespace wendrel
