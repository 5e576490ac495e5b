// The identifier's text form: validation, trimming and making new ones.
#pragma once

#include <string>
#include <string_view>

namespace brintel::fingerprint {

// Whether the whole text is a UUID: 8-4-4-4-12 hexadecimal digits of either case joined by
// hyphens (^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$).
bool isValidIdentifier(std::string_view text) noexcept;

// The text without white space and line breaks at either end (spaces, tabs, the Unicode
// space separators, line and paragraph separators, U+000A to U+000D, U+0085).
// `text` must be valid UTF-8.
std::string_view trimmedText(std::string_view text) noexcept;

// A new random (version 4) UUID with upper-case digits.
std::string newIdentifier();

}  // namespace brintel::fingerprint
