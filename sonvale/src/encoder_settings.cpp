#include "encoder_settings.h"

#include <opus_defines.h>

#include <cstring>

namespace sonvale {

bool isSupportedSampleRate(int32_t sampleRate) noexcept {
  return sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
}

int32_t frameSizeCode(float frameSizeMs) noexcept {
  // Exact comparison on purpose: only the six durations Opus knows select a code.
  if (frameSizeMs == 2.5f) return OPUS_FRAMESIZE_2_5_MS;
  if (frameSizeMs == 5.0f) return OPUS_FRAMESIZE_5_MS;
  if (frameSizeMs == 10.0f) return OPUS_FRAMESIZE_10_MS;
  if (frameSizeMs == 20.0f) return OPUS_FRAMESIZE_20_MS;
  if (frameSizeMs == 40.0f) return OPUS_FRAMESIZE_40_MS;
  if (frameSizeMs == 60.0f) return OPUS_FRAMESIZE_60_MS;
  return OPUS_FRAMESIZE_20_MS;
}

std::optional<int32_t> signalHint(const char* application) noexcept {
  if (application == nullptr) return std::nullopt;
  if (std::strcmp(application, "voice") == 0) return OPUS_SIGNAL_VOICE;
  if (std::strcmp(application, "music") == 0) return OPUS_SIGNAL_MUSIC;
  return std::nullopt;
}

int32_t defaultBitrate(int32_t channels) noexcept { return channels == 1 ? 32000 : 64000; }

const char* applicationName(int32_t applicationType) noexcept {
  switch (applicationType) {
    case 1: return "voice";
    case 2: return "music";
    default: return "auto";
  }
}

}  // namespace sonvale
