// Unicode text helpers shared by the libraries, on ICU.
//
// Text is UTF-8 in std::string / std::string_view. "Characters" are user-perceived
// characters (extended grapheme clusters); indices and counts are in those units unless a
// name says bytes or UTF-16.
//
// Input contract: strings from outside (C strings from the host, bytes from the platform)
// go through validUtf8() or repairedUtf8() first; every other function expects valid
// UTF-8. Given ill-formed bytes anyway, they stay memory-safe (no read outside the view, no
// crash, no exception other than std::bad_alloc) and still return bytes of the input (or
// their mapping), but what they make of the ill-formed bytes is unspecified: they may pass
// through, and a character may be counted where the bytes make none.
//
// Thread safety: every function may run on any thread at the same time as any other.
// Cost: linear in the bytes walked. Cutting the first n characters walks only those; cutting
// the last n walks a few times the bytes it keeps, plus whatever run of flags (regional
// indicators) or single character reaches back from them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace common::text {

inline constexpr std::size_t npos = std::string_view::npos;

// ---- UTF-8 and UTF-16 ----

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view bytes) noexcept;

// A copy of a C string from outside when it is well-formed UTF-8; nothing for null or ill-formed.
std::optional<std::string> validUtf8(const char* cString);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view units);

// UTF-8 to UTF-16.
std::u16string toUtf16(std::string_view text);

// One decoded code point: its value (U+FFFD for an ill-formed subsequence), how many bytes
// it took (the maximal ill-formed subsequence, at least 1) and whether it was well-formed.
struct DecodedCodePoint {
  char32_t value = 0;
  std::size_t length = 0;
  bool wellFormed = false;
};

// Decodes the code point at the start of `bytes`; length 0 only when `bytes` is empty.
DecodedCodePoint decodeUtf8(std::string_view bytes) noexcept;

// Number of UTF-16 code units the text takes.
std::size_t utf16Length(std::string_view text) noexcept;

// ---- User-perceived characters ----

// Number of user-perceived characters.
std::size_t characterCount(std::string_view text);

// The first `n` characters (the whole text when it has fewer).
std::string firstCharacters(std::string_view text, std::size_t n);

// The last `n` characters (the whole text when it has fewer).
std::string lastCharacters(std::string_view text, std::size_t n);

// Characters [start, end), both clamped to the text; empty when start >= end.
std::string characters(std::string_view text, std::size_t start, std::size_t end = npos);

// Byte offset where character `index` starts; text.size() when index >= the count.
std::size_t byteOffsetOfCharacter(std::string_view text, std::size_t index);

// A half-open range of positions, in the units the function using it names.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The character range covering UTF-16 range [utf16Start, utf16End) (as an accessibility
// interface reports one): a start inside a character moves to that character's start, an
// end inside a character to its end; both clamped to the text, end never below start.
Range characterRangeFromUtf16(std::string_view text, std::size_t utf16Start, std::size_t utf16End);

// The UTF-16 range of characters [start, end), clamped to the text, end never below start.
Range utf16RangeFromCharacters(std::string_view text, std::size_t start, std::size_t end);

// Walks the character boundaries of one text forward with a break iterator of its own.
// The text must outlive the walker. Not shared between threads; cheap to create (iterators
// are recycled per thread).
class CharacterWalker {
 public:
  explicit CharacterWalker(std::string_view text);
  ~CharacterWalker();
  CharacterWalker(const CharacterWalker&) = delete;
  CharacterWalker& operator=(const CharacterWalker&) = delete;

  // Byte offset of the end of the next character; nothing once the text is exhausted.
  std::optional<std::size_t> next();

  // Steps over up to `count` characters; returns how many it stepped over.
  std::size_t skip(std::size_t count);

  // Byte offset of the current boundary (0 at first, text.size() at the end).
  std::size_t position() const noexcept { return position_; }

 private:
  struct Engine;
  std::string_view text_;
  std::size_t position_ = 0;
  std::unique_ptr<Engine> engine_;
};

// ---- Whitespace, case, equivalence ----

// Whether `c` is in the whitespace-and-newline set: general category Z (Zs, Zl, Zp),
// U+000A to U+000D and U+0085. Tab (U+0009) is not in the set.
bool isWhitespaceOrNewline(char32_t c) noexcept;

// The text without leading and trailing whitespace-and-newline characters (a view into it).
std::string_view trimmedView(std::string_view text) noexcept;

// The same as a copy.
std::string trimmed(std::string_view text);

// Whether the text is empty once trimmed.
bool isBlank(std::string_view text) noexcept;

// Full upper-casing, independent of locale (U+00DF becomes "SS").
std::string uppercased(std::string_view text);

// Full lower-casing, independent of locale.
std::string lowercased(std::string_view text);

// Whether two texts are canonically equivalent (equal once normalised).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The text's canonical form (NFC): equal keys exactly for canonically equivalent texts,
// for use in hash sets and maps.
std::string canonicalKey(std::string_view text);

}  // namespace common::text
