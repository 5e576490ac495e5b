#include "message_buffer.h"

#include <cstring>

namespace sonvale {

namespace {
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

void writeMessage(char (&out)[kMessageCapacity], std::string_view prefix,
                  std::string_view detail) noexcept {
  constexpr std::size_t room = kMessageCapacity - 1;
  std::size_t used = 0;
  for (std::string_view part : {prefix, detail}) {
    std::size_t take = part.size() <= room - used ? part.size() : room - used;
    if (take < part.size()) {
      // Back off to the first byte of the character that does not fit whole.
      while (take > 0 && isContinuationByte(part[take])) --take;
    }
    if (take > 0) std::memcpy(out + used, part.data(), take);
    used += take;
    if (take < part.size()) break;
  }
  out[used] = '\0';
}

}  // namespace sonvale
