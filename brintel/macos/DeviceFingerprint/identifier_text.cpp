/*
 * Checks, trims and generates the textual UUIDs used as device identifiers. Trimming comes before
 * checking when stored text is read, since validation accepts no surrounding white space.
 */
#include "identifier_text.h"

#include <common/text.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace brintel::fingerprint {

// The 36 bytes are 32 digits and 4 hyphens, the hyphens at indexes 8, 13, 18 and 23. The version
// and variant digits are not checked.
bool isValidIdentifier(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

namespace {
bool isTrimmed(char32_t c) noexcept { return c == U'\t' || common::text::isWhitespaceOrNewline(c); }
}  // namespace

// Records the first kept character and the end of the last one: for " \tAB \n" start is 2 and end
// is 4, giving "AB". White space between kept characters stays. The result points into the
// caller's text and must not outlive it.
std::string_view trimmedText(std::string_view text) noexcept {
  std::size_t start = text.size(), end = 0, at = 0;
  while (at < text.size()) {
    const auto decoded = common::text::decodeUtf8(text.substr(at));
    if (!isTrimmed(decoded.value)) {
      if (start == text.size()) start = at;
      end = at + decoded.length;
    }
    at += decoded.length;
  }
  return start >= end ? std::string_view() : text.substr(start, end - start);
}

std::string newIdentifier() {
  std::array<uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may fill only part of the array or be interrupted, so the loop goes on from what it
    // has; any other error leads to the fallback, which refills all 16 bytes.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  if (filled < bytes.size()) {
    std::random_device device;  // the kernel's generator by another road
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
  }
  // For example, 0xB7 becomes 0x47, so the digit at text index 14 is 4.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace brintel::fingerprint
