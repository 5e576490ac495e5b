// The silent diagnostic log. Messages are composed only when the log is on, so a hot
// path pays nothing for a diagnostic while the log discards (the default build).
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace common {

#if defined(DN_LOG_TO_STDERR)
inline constexpr bool kLogEnabled = true;
#else
inline constexpr bool kLogEnabled = false;
#endif

// Receives one composed diagnostic with its call site. Writes nothing unless the build
// routes the log to standard error.
void log(std::string_view message, const char* file, const char* function, int line) noexcept;

// Concatenates the arguments with operator<< (used only behind kLogEnabled).
template <typename... Args>
std::string composeLog(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  return out.str();
}

}  // namespace common

// DN_LOG("❌ JSON parse error: ", error): the arguments are not evaluated unless the log is on.
#define DN_LOG(...)                                                                     \
  do {                                                                                  \
    if constexpr (::common::kLogEnabled) {                                              \
      ::common::log(::common::composeLog(__VA_ARGS__), __FILE__, __func__, __LINE__);   \
    }                                                                                   \
  } while (0)
