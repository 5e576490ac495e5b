// Text through AT-SPI's Text and EditableText interfaces: an element's text, its selection
// in UTF-16 units, and the writes (the selection, the value, the selected text), with the
// offsets of each application's toolkit converted (text_offsets.h). Under the session lock,
// inside a read.
#pragma once

#include "objects.h"
#include "text_offsets.h"

#include <optional>
#include <string>

namespace platform::linuxdesk::ax {

inline constexpr const char* kText = "org.a11y.atspi.Text";

// What the text offsets of `object`'s application count, from the toolkit it names
// (docs/linux.md, "Toolkit quirks"); kept per application once asked.
OffsetUnits offsetUnitsOf(const Object& object);

// The text of an element with the text interface (a toolkit's padding stripped), its
// selection in UTF-16 units, and what its application's offsets count.
struct TextState {
  std::string value;
  int64_t location = 0, length = 0;  // UTF-16 units
  OffsetUnits units = OffsetUnits::CodePoints;
};

// `object`'s whole text as the application gives it; none when the call fails.
std::optional<std::string> rawText(const Object& object, Caller& caller);

// None when `object` has no text interface or a call fails (then `caller.error` says why).
std::optional<TextState> readText(const Object& object, Caller& caller);

// The UTF-16 range [location, location + length) of UTF-8 `text`.
std::string utf16Slice(const std::string& text, int64_t location, int64_t length);

// The writes; each answers as the interface does (kAXErrorCannotComplete when the
// application refuses).
platform::ax::AXError setSelectedRange(const Object& object, const platform::ax::Range& range, Caller& caller);
platform::ax::AXError setValue(const Object& object, const std::string& value, Caller& caller);
platform::ax::AXError setSelectedText(const Object& object, const std::string& value, Caller& caller);

}  // namespace platform::linuxdesk::ax
