// AT-SPI counts text offsets in characters (code points); the accessibility interface counts
// in UTF-16 code units. These convert between the two over the element's UTF-8 text, so the
// libraries' grapheme logic sees exactly what it sees on the real platform.
//
// Not every toolkit counts as AT-SPI says (docs/linux.md, "Toolkit quirks"): Qt 5 gives its
// offsets in UTF-16 units, and Gecko (Firefox) pads each character beyond U+FFFF with a
// U+FEFF in its text so that its code point offsets are UTF-16 offsets of the real text.
// `OffsetUnits` names what an application's offsets count; the conversions below take it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::linuxdesk::ax {

// Bytes of one UTF-8 sequence led by `lead` (1 for a stray byte, which is never split).
inline int utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// UTF-16 units of the first `codePoints` code points of `text` (clamped to the text; a
// negative count is 0).
inline int64_t utf16FromCodePoints(std::string_view text, int64_t codePoints) {
  int64_t units = 0;
  std::size_t i = 0;
  for (int64_t n = 0; n < codePoints && i < text.size(); ++n) {
    const int length = utf8SequenceLength(static_cast<unsigned char>(text[i]));
    units += length == 4 ? 2 : 1;
    i += static_cast<std::size_t>(length);
  }
  return units;
}

// Code points covering the first `units` UTF-16 units of `text`: a unit inside a surrogate
// pair counts its whole code point when `roundUp`, none of it otherwise (clamped).
inline int64_t codePointsFromUtf16(std::string_view text, int64_t units, bool roundUp) {
  int64_t points = 0, seen = 0;
  std::size_t i = 0;
  while (seen < units && i < text.size()) {
    const int length = utf8SequenceLength(static_cast<unsigned char>(text[i]));
    const int width = length == 4 ? 2 : 1;
    if (seen + width > units && !roundUp) break;
    seen += width;
    ++points;
    i += static_cast<std::size_t>(length);
  }
  return points;
}

// The end of the UTF-16 range at `location` over `length` units (neither negative), held at
// INT64_MAX where the sum would not fit; the conversions above clamp it to the text.
inline int64_t utf16RangeEnd(int64_t location, int64_t length) {
  return length > INT64_MAX - location ? INT64_MAX : location + length;
}

// Code points of `text` (a stray byte counts as one).
inline int64_t codePointCount(std::string_view text) {
  int64_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++points)
    i += static_cast<std::size_t>(utf8SequenceLength(static_cast<unsigned char>(text[i])));
  return points;
}

// Byte offset of code point `codePoints` in `text` (clamped).
inline std::size_t byteOfCodePoint(std::string_view text, int64_t codePoints) {
  std::size_t i = 0;
  for (int64_t n = 0; n < codePoints && i < text.size(); ++n)
    i += static_cast<std::size_t>(utf8SequenceLength(static_cast<unsigned char>(text[i])));
  return i < text.size() ? i : text.size();
}

// What an application's AT-SPI text offsets count.
enum class OffsetUnits {
  CodePoints,   // as AT-SPI says (GTK, and every toolkit not known to differ)
  Utf16,        // UTF-16 units of the text (Qt 5)
  PaddedUtf16,  // code points of a text with U+FEFF after each character beyond U+FFFF (Gecko)
};

// The text an application gave, without Gecko's padding: a U+FEFF right after a character
// beyond U+FFFF goes (any other U+FEFF is the text's own and stays).
inline std::string stripAstralPadding(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::size_t>(utf8SequenceLength(static_cast<unsigned char>(raw[i]))),
                              raw.size() - i);  // a sequence cut at the end stays as it is
    out.append(raw.substr(i, length));
    i += length;
    if (length == 4 && raw.substr(i, 3) == "\xEF\xBB\xBF") i += 3;
  }
  return out;
}

// The UTF-16 offset in `text` (the text as the libraries see it, padding stripped) of an
// application's offset `native` (not negative), clamped to the text.
inline int64_t utf16FromNative(std::string_view text, int64_t native, OffsetUnits units) {
  if (units == OffsetUnits::CodePoints) return utf16FromCodePoints(text, native);
  // UTF-16 already; an offset inside a surrogate pair is held before it.
  return utf16FromCodePoints(text, codePointsFromUtf16(text, native, false));
}

// The application's offset for the UTF-16 offset `units16` of `text`: a unit inside a
// surrogate pair counts its whole code point when `roundUp`, none of it otherwise (clamped).
inline int64_t nativeFromUtf16(std::string_view text, int64_t units16, bool roundUp, OffsetUnits units) {
  const int64_t points = codePointsFromUtf16(text, units16, roundUp);
  return units == OffsetUnits::CodePoints ? points : utf16FromCodePoints(text, points);
}

}  // namespace platform::linuxdesk::ax
