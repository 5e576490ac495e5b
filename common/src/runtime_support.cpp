/*
 * Implements the runtime pieces the libraries share: the diagnostic log, the report of exceptions
 * stopped at an export, C-heap result strings and whole-line output. Both line printers go through
 * one function and one lock.
 */
#include <common/export.h>
#include <common/log.h>
#include <common/result_string.h>
#include <common/stdout_line.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace common {

void log(std::string_view message, const char* file, const char* function, int line) noexcept {
  if constexpr (kLogEnabled) {
    // The explicit length is needed because a string view need not end in NUL.
    std::fprintf(stderr, "[log] %s:%d %s: %.*s\n", file, line, function,
                 static_cast<int>(message.size()), message.data());
  } else {
    (void)message, (void)file, (void)function, (void)line;
  }
}

void noteEscapedException(const char* exportName, const char* what) noexcept {
  DN_LOG("exception stopped at the boundary of ", exportName, ": ", what);
  (void)exportName, (void)what;
}

char* makeResultString(std::string_view text) noexcept {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void freeResultString(char* text) noexcept { std::free(text); }

namespace {
std::mutex& outputMutex() {
  // Created on first use, which the language makes thread-safe.
  static std::mutex m;
  return m;
}
void writeLine(std::FILE* stream, std::string_view line) noexcept {
  // Held through the flush, so text and line break stay together.
  std::lock_guard lock(outputMutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}
}  // namespace

void printLine(std::string_view line) noexcept { writeLine(stdout, line); }
void printErrorLine(std::string_view line) noexcept { writeLine(stderr, line); }

}  // namespace common
