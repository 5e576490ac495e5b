/*
 * Walks the input page by page, joining segments into packets that may run over a page boundary,
 * then takes the stream settings from the first packet, the tags from the second and the audio
 * from the rest. Each page overwrites the final granule and the end-of-stream flag, so the last
 * page's values remain. A length running past the input, or a change of serial number, yields
 * nothing rather than a partial result.
 */
#include "ogg_opus_reader.h"

#include <cstring>

namespace sonvale_test {

namespace {

// The caller must have checked that four bytes exist from `at`. Going through unsigned char keeps
// a byte such as 0xFF from sign-extending over the higher bytes.
uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

bool parseTags(const std::string& packet, OggOpusFile& file) {
  if (packet.size() < 16 || packet.compare(0, 8, "OpusTags") != 0) return false;
  std::size_t at = 8;
  auto take = [&](std::string& out) {
    if (at + 4 > packet.size()) return false;
    const uint32_t length = le32(packet, at);
    at += 4;
    // Comparing with the bytes left, instead of adding to `at`, keeps a huge length from wrapping
    // the check.
    if (length > packet.size() - at) return false;
    out = packet.substr(at, length);
    at += length;
    return true;
  };
  if (!take(file.vendor) || at + 4 > packet.size()) return false;
  const uint32_t count = le32(packet, at);
  at += 4;
  for (uint32_t i = 0; i < count; ++i) {
    std::string entry;
    if (!take(entry)) return false;
    // Only the first '=' splits, so "A=b=c" gives the name "A" and the value "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string::npos) return false;
    file.comments.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return true;
}

}  // namespace

std::optional<std::string> OggOpusFile::comment(const std::string& name) const {
  const auto it = comments.find(name);
  if (it == comments.end()) return std::nullopt;
  return it->second;
}

std::optional<OggOpusFile> parseOggOpus(const std::string& bytes) {
  OggOpusFile file;
  std::vector<std::string> packets;
  std::string pending;
  std::size_t at = 0;
  std::optional<uint32_t> serial;
  while (at < bytes.size()) {
    if (bytes.size() - at < 27 || bytes.compare(at, 4, "OggS") != 0) return std::nullopt;
    const unsigned char flags = static_cast<unsigned char>(bytes[at + 5]);
    int64_t granule = 0;
    std::memcpy(&granule, bytes.data() + at + 6, 8);
    const uint32_t pageSerial = le32(bytes, at + 14);
    if (serial && *serial != pageSerial) return std::nullopt;
    serial = pageSerial;
    const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
    if (bytes.size() - at < 27 + segments) return std::nullopt;
    std::size_t body = at + 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t lace = static_cast<unsigned char>(bytes[at + 27 + i]);
      if (body + lace > bytes.size()) return std::nullopt;
      pending.append(bytes, body, lace);
      body += lace;
      // A segment below 255 ends its packet: 600 bytes are laced as 255, 255, 90, and 510 bytes as
      // 255, 255, 0.
      if (lace < 255) packets.push_back(std::move(pending)), pending.clear();
    }
    file.finalGranule = granule;
    file.endOfStream = (flags & 0x04) != 0;
    at = body;
  }
  if (packets.size() < 2 || packets[0].size() < 19 || packets[0].compare(0, 8, "OpusHead") != 0) {
    return std::nullopt;
  }
  file.channels = static_cast<unsigned char>(packets[0][9]);
  file.preSkip = le16(packets[0], 10);
  file.inputSampleRate = le32(packets[0], 12);
  if (!parseTags(packets[1], file)) return std::nullopt;
  file.audioPackets.assign(packets.begin() + 2, packets.end());
  return file;
}

}  // namespace sonvale_test
