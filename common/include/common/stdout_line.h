// Plain lines on standard output, as some libraries write for the host's console.
#pragma once

#include <string_view>

namespace common {

// Writes `line` and a line break as one unit (lines from several threads never
// interleave) and flushes, so a host reading our output sees each line at once.
void printLine(std::string_view line) noexcept;

// The same on standard error (the system log on this platform).
void printErrorLine(std::string_view line) noexcept;

}  // namespace common
