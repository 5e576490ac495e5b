// The comment set written into every Ogg Opus file: encoder name and requested settings.
#pragma once

#include <opusenc.h>

#include <cstdint>
#include <memory>

namespace sonvale {

struct CommentsDeleter {
  void operator()(OggOpusComments* comments) const noexcept { ope_comments_destroy(comments); }
};
using UniqueComments = std::unique_ptr<OggOpusComments, CommentsDeleter>;

// "ENCODER" = "sonvale", "OPUS_BITRATE" = "<bitrate> bps", "OPUS_FRAME_SIZE" = "<ms> ms"
// with one decimal. Numbers are written the same whatever locale the host process set.
// Null when libopusenc cannot allocate the set.
UniqueComments makeEncoderComments(int32_t bitrate, float frameSizeMs) noexcept;

}  // namespace sonvale
