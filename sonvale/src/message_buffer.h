// Error texts written into the fixed 256-byte message field of a result record.
#pragma once

#include <cstddef>
#include <string_view>

namespace sonvale {

inline constexpr std::size_t kMessageCapacity = 256;

// Writes `prefix` followed by `detail`, NUL-terminated, into `out`. Text that does not fit
// is cut at a UTF-8 character boundary, so a long path never overflows the field nor leaves
// half a character behind.
void writeMessage(char (&out)[kMessageCapacity], std::string_view prefix,
                  std::string_view detail = {}) noexcept;

}  // namespace sonvale
