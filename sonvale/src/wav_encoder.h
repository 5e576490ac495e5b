// The encoding proper: WAV samples through libopusenc into an Ogg Opus file, with its report.
#pragma once

#include <sonvale.h>

#include <cstdint>
#include <cstdio>

namespace sonvale {

// Encodes the samples of `wavPath` (from byte 44 on) into `opusPath` with `params`; clears
// and fills `result` and returns its code.
int32_t encodeWav(const char* wavPath, const char* opusPath, const OpusEncodeParams& params,
                  OpusEncodeResult& result) noexcept;

// The same from an input already opened for reading, which this call takes over and
// closes; `wavPath` only names it in messages. `startMs` is the monotonic time at which the
// encoding began; `result` must already be cleared.
int32_t encodeOpenedWav(std::FILE* input, const char* wavPath, const char* opusPath,
                        const OpusEncodeParams& params, OpusEncodeResult& result,
                        double startMs) noexcept;

// Milliseconds on the monotonic clock.
double monotonicMs() noexcept;

}  // namespace sonvale
