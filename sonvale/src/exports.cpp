// The C entry points of libsonvale: argument checks, the exception fence, plain C values.
#include <common/export.h>
#include <sonvale.h>

#include <cstddef>
#include <cstring>

#include "encoder_settings.h"
#include "message_buffer.h"
#include "status_codes.h"
#include "wav_encoder.h"
#include "wav_header.h"

// Hosts lay these records out by hand through their FFI: the layout is part of the ABI.
static_assert(offsetof(OpusEncodeParams, sample_rate) == 0);
static_assert(offsetof(OpusEncodeParams, channels) == 4);
static_assert(offsetof(OpusEncodeParams, bitrate) == 8);
static_assert(offsetof(OpusEncodeParams, frame_size_ms) == 12);
static_assert(offsetof(OpusEncodeParams, vbr) == 16);
static_assert(offsetof(OpusEncodeParams, application) == 24);
static_assert(sizeof(OpusEncodeParams) == 32);
static_assert(offsetof(OpusEncodeResult, success) == 0);
static_assert(offsetof(OpusEncodeResult, error_code) == 4);
static_assert(offsetof(OpusEncodeResult, input_size) == 8);
static_assert(offsetof(OpusEncodeResult, output_size) == 16);
static_assert(offsetof(OpusEncodeResult, encode_time_ms) == 24);
static_assert(offsetof(OpusEncodeResult, actual_bitrate) == 32);
static_assert(offsetof(OpusEncodeResult, compression_ratio) == 36);
static_assert(offsetof(OpusEncodeResult, error_message) == 40);
static_assert(sizeof(OpusEncodeResult::error_message) == sonvale::kMessageCapacity);
static_assert(sizeof(OpusEncodeResult) == 296);

namespace {

// Encodes into `result`, or into a record of our own when the caller passed none.
int32_t encodeChecked(const char* wavPath, const char* opusPath, const OpusEncodeParams* params,
                      OpusEncodeResult* result) noexcept {
  OpusEncodeResult scratch;
  OpusEncodeResult& out = result != nullptr ? *result : scratch;
  if (params == nullptr) {
    std::memset(&out, 0, sizeof out);
    out.error_code = sonvale::kEncoderError;
    sonvale::writeMessage(out.error_message, sonvale::kFailedToCreateEncoder, "no settings given");
    return out.error_code;
  }
  return sonvale::encodeWav(wavPath, opusPath, *params, out);
}

int32_t checkHeader(const char* wavPath, OpusEncodeParams& params) noexcept {
  sonvale::WavFormat format;
  const int32_t code = sonvale::readWavHeader(wavPath, format);
  if (code == sonvale::kOk) {
    params.sample_rate = format.sampleRate;
    params.channels = format.channels;
  }
  return code;
}

}  // namespace

DN_EXPORT int32_t opus_parse_wav(const char* wav_path, OpusEncodeParams* params) {
  return common::exportFence("opus_parse_wav", sonvale::kHeaderError, [&]() -> int32_t {
    OpusEncodeParams read{};
    const int32_t code = checkHeader(wav_path, read);
    if (code == sonvale::kOk && params != nullptr) {
      params->sample_rate = read.sample_rate;
      params->channels = read.channels;
    }
    return code;
  });
}

DN_EXPORT int32_t opus_encode_wav(const char* wav_path, const char* opus_path,
                                  const OpusEncodeParams* params, OpusEncodeResult* result) {
  return common::exportFence("opus_encode_wav", sonvale::kWriteError, [&] {
    return encodeChecked(wav_path, opus_path, params, result);
  });
}

DN_EXPORT int32_t opus_convert_simple(const char* wav_path, const char* opus_path,
                                      int32_t bitrate) {
  return common::exportFence("opus_convert_simple", sonvale::kWriteError, [&]() -> int32_t {
    OpusEncodeParams params{};
    const int32_t code = checkHeader(wav_path, params);
    if (code != sonvale::kOk) return code;
    params.bitrate = bitrate > 0 ? bitrate : sonvale::defaultBitrate(params.channels);
    params.frame_size_ms = 20.0f;
    params.vbr = 1;
    params.application = "auto";
    OpusEncodeResult result;
    return encodeChecked(wav_path, opus_path, &params, &result);
  });
}

DN_EXPORT int32_t opus_convert_advanced(const char* wav_path, const char* opus_path,
                                        int32_t bitrate, float frame_size_ms, int32_t vbr,
                                        int32_t application_type, double* encode_time_ms,
                                        uint64_t* output_size, int32_t* actual_bitrate,
                                        float* compression_ratio) {
  return common::exportFence("opus_convert_advanced", sonvale::kWriteError, [&]() -> int32_t {
    OpusEncodeParams params{};
    const int32_t code = checkHeader(wav_path, params);
    if (code != sonvale::kOk) return code;
    params.bitrate = bitrate;
    params.frame_size_ms = frame_size_ms;
    params.vbr = vbr;
    params.application = sonvale::applicationName(application_type);
    OpusEncodeResult result;
    const int32_t encoded = encodeChecked(wav_path, opus_path, &params, &result);
    if (encode_time_ms != nullptr) *encode_time_ms = result.encode_time_ms;
    if (output_size != nullptr) *output_size = result.output_size;
    if (actual_bitrate != nullptr) *actual_bitrate = result.actual_bitrate;
    if (compression_ratio != nullptr) *compression_ratio = result.compression_ratio;
    return encoded;
  });
}

DN_EXPORT const char* opus_unified_version(void) { return "sonvale " SONVALE_VERSION_STRING; }
