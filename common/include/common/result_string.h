// Strings handed to the host: C-heap copies it owns and releases with free().
#pragma once

#include <string_view>

namespace common {

// A NUL-terminated strdup-style copy of `text`; null only when memory runs out.
char* makeResultString(std::string_view text) noexcept;

// free() of a result string; null is ignored.
void freeResultString(char* text) noexcept;

}  // namespace common
