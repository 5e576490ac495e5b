// Character counts on the walks' hot path.
#pragma once

#include <common/text.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace dovrane {

// The number of user-perceived characters in `text`. ASCII text needs no segmentation:
// every byte is a character of its own except the LF of a CR LF pair, so most texts are
// counted without the break iterator.
inline std::size_t characterCountOf(std::string_view text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  if (high & 0x80) return common::text::characterCount(text);
  std::size_t pairs = 0;
  for (const char* p = text.data(), *end = text.data() + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr;) {
    if (++p == end) break;
    if (*p == '\n') ++pairs;
  }
  return text.size() - pairs;
}

}  // namespace dovrane
