// The codes every conversion entry point returns, and their fixed message texts.
#pragma once

#include <cstdint>

namespace sonvale {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInputError = -1;
inline constexpr int32_t kHeaderError = -2;
inline constexpr int32_t kEncoderError = -3;
inline constexpr int32_t kWriteError = -4;

inline constexpr const char* kCannotOpenInput = "Cannot open input file: ";
inline constexpr const char* kCannotReadInput = "Cannot read input file: ";
inline constexpr const char* kInvalidHeader = "Invalid WAV header";
inline constexpr const char* kFailedToCreateEncoder = "Failed to create encoder: ";
inline constexpr const char* kFailedToWrite = "Failed to write audio data";

}  // namespace sonvale
