#include "wav_header.h"

#include <cstdio>

#include "status_codes.h"

namespace sonvale {

namespace {

uint32_t readLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t readLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint32_t fourCc(const char (&tag)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(tag[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(tag[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(tag[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(tag[3])) << 24;
}

}  // namespace

bool decodeWavHeader(const unsigned char (&header)[kWavHeaderSize], WavFormat& format) noexcept {
  if (readLe32(header + 0) != fourCc("RIFF") || readLe32(header + 8) != fourCc("WAVE") ||
      readLe32(header + 12) != fourCc("fmt ") || readLe32(header + 36) != fourCc("data")) {
    return false;
  }
  format.channels = readLe16(header + 22);
  // The rate is a 32-bit field; rates past INT32_MAX wrap negative and are refused later.
  format.sampleRate = static_cast<int32_t>(readLe32(header + 24));
  return true;
}

int32_t readWavHeader(const char* path, WavFormat& format) noexcept {
  if (path == nullptr) return kInputError;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return kInputError;
  unsigned char header[kWavHeaderSize];
  const std::size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  if (got != sizeof header) return kHeaderError;
  WavFormat read;
  if (!decodeWavHeader(header, read)) return kHeaderError;
  format = read;
  return kOk;
}

}  // namespace sonvale
