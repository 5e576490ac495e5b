// The canonical 44-byte WAV header: reading it and checking its magic words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvale {

inline constexpr std::size_t kWavHeaderSize = 44;

// Channel count and sample rate as the header states them.
struct WavFormat {
  int32_t sampleRate = 0;
  int32_t channels = 0;
};

// Checks "RIFF", "WAVE", "fmt " and "data" at their canonical offsets and reads the format.
// Returns false when any magic word is wrong.
bool decodeWavHeader(const unsigned char (&header)[kWavHeaderSize], WavFormat& format) noexcept;

// Opens `path`, reads its header and checks it: kOk with `format` filled, kInputError when
// the file cannot be opened, kHeaderError for a short file or a wrong magic word.
int32_t readWavHeader(const char* path, WavFormat& format) noexcept;

}  // namespace sonvale
