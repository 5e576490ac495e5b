// The text encodings of X selections, as ICCCM names them, converted with ICU:
//   STRING          ISO Latin-1 (characters outside it are served as "?");
//   COMPOUND_TEXT   X's ISO 2022 encoding (ICU's "COMPOUND_TEXT" converter);
//   UTF8_STRING     UTF-8, as are the text/plain;charset=utf-8 targets;
//   TEXT            whatever the owner chose: the property's type tells (STRING,
//                   COMPOUND_TEXT or UTF8_STRING); we serve it as STRING when the text is
//                   all Latin-1, else as COMPOUND_TEXT.
#pragma once

#include <optional>
#include <string>

namespace platform::linuxdesk::x11clip {

// Latin-1 bytes of UTF-8 text; characters outside Latin-1 become "?". None for text that
// is not valid UTF-8.
std::optional<std::string> latin1FromUtf8(const std::string& utf8);
// Compound text of UTF-8 text; none when it cannot be converted.
std::optional<std::string> compoundTextFromUtf8(const std::string& utf8);
// True when every character of the UTF-8 text is in Latin-1.
bool isLatin1(const std::string& utf8);

// UTF-8 text of a text target's bytes, decoded by the property type the owner wrote them
// with (`type`), else by the target asked for. None when the bytes do not decode.
std::optional<std::string> utf8FromSelection(const std::string& target, const std::string& type,
                                             const std::string& bytes);
// False when such a read is UTF-8 already (utf8FromSelection would hand back the bytes).
bool needsDecoding(const std::string& target, const std::string& type);

}  // namespace platform::linuxdesk::x11clip
