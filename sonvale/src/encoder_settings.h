// How requested settings map onto libopus requests, and the defaults of the convenience calls.
#pragma once

#include <cstdint>
#include <optional>

namespace sonvale {

// Sample rates libopusenc resamples safely. Near 100 Hz its final flush overruns an internal
// buffer and aborts the process, and far above 768 kHz (the ceiling opusenc also applies) the
// resampler's filter grows without bound; real recordings sit well inside.
inline constexpr int32_t kMinSampleRate = 1000;
inline constexpr int32_t kMaxSampleRate = 768000;

bool isSupportedSampleRate(int32_t sampleRate) noexcept;

// The OPUS_FRAMESIZE_* code for an exact frame duration; any other duration gets 20 ms.
int32_t frameSizeCode(float frameSizeMs) noexcept;

// OPUS_SIGNAL_VOICE for "voice", OPUS_SIGNAL_MUSIC for "music", nothing for anything else.
std::optional<int32_t> signalHint(const char* application) noexcept;

// The bitrate opus_convert_simple requests when the caller gives none.
int32_t defaultBitrate(int32_t channels) noexcept;

// The application name opus_convert_advanced passes for its numeric type.
const char* applicationName(int32_t applicationType) noexcept;

}  // namespace sonvale
