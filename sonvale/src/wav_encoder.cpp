#include "wav_encoder.h"

#include <opusenc.h>
#include <sys/types.h>

#include <bit>
#include <cstring>
#include <ctime>
#include <memory>

#include "encoder_comments.h"
#include "encoder_settings.h"
#include "message_buffer.h"
#include "output_file.h"
#include "status_codes.h"
#include "wav_header.h"

namespace sonvale {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

struct EncoderDeleter {
  void operator()(OggOpusEnc* encoder) const noexcept { ope_encoder_destroy(encoder); }
};
using UniqueEncoder = std::unique_ptr<OggOpusEnc, EncoderDeleter>;

// Samples move through one buffer of this many bytes: 4096 samples across all channels.
constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kBufferSamples = kBufferBytes / sizeof(opus_int16);

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Size of the file behind `file` (position left at the end), or nothing when it cannot seek.
bool seekToEndAndTell(std::FILE* file, uint64_t& size) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  return true;
}

uint64_t fileSize(const char* path) {
  UniqueFile file(std::fopen(path, "rb"));
  uint64_t size = 0;
  if (file) seekToEndAndTell(file.get(), size);
  return size;
}

// The samples are little-endian on disk; only a big-endian machine needs to swap them.
void toNativeOrder(opus_int16* samples, std::size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto v = static_cast<uint16_t>(samples[i]);
      samples[i] = static_cast<opus_int16>(static_cast<uint16_t>(v << 8 | v >> 8));
    }
  } else {
    (void)samples, (void)count;
  }
}

// What the reading loop saw.
struct StreamOutcome {
  int32_t code = kOk;
  uint64_t framesWritten = 0;
};

// Reads whole frames through the buffer until end of file and hands them to the encoder. A
// trailing partial frame is dropped. A read error before the end is reported, not taken for
// the end of the recording.
StreamOutcome streamSamples(std::FILE* input, OggOpusEnc* encoder, int32_t channels) {
  StreamOutcome outcome;
  opus_int16 buffer[kBufferSamples];
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * sizeof(opus_int16);
  const std::size_t framesPerRead = kBufferSamples / static_cast<std::size_t>(channels);
  for (;;) {
    const std::size_t frames = std::fread(buffer, frameBytes, framesPerRead, input);
    if (frames > 0) {
      toNativeOrder(buffer, frames * static_cast<std::size_t>(channels));
      if (ope_encoder_write(encoder, buffer, static_cast<int>(frames)) != OPE_OK) {
        outcome.code = kWriteError;
        return outcome;
      }
      outcome.framesWritten += frames;
    }
    if (frames < framesPerRead) {
      if (std::ferror(input)) outcome.code = kInputError;
      return outcome;
    }
  }
}

void configureEncoder(OggOpusEnc* encoder, const OpusEncodeParams& params) {
  // Results deliberately unchecked: libopus keeps its default for a value it refuses.
  ope_encoder_ctl(encoder, OPUS_SET_BITRATE(params.bitrate));
  ope_encoder_ctl(encoder, OPUS_SET_EXPERT_FRAME_DURATION(frameSizeCode(params.frame_size_ms)));
  if (params.vbr != 0) ope_encoder_ctl(encoder, OPUS_SET_VBR(1));
  if (const auto signal = signalHint(params.application)) {
    ope_encoder_ctl(encoder, OPUS_SET_SIGNAL(*signal));
  }
}

int32_t fail(OpusEncodeResult& result, int32_t code, std::string_view prefix,
             std::string_view detail = {}) {
  result.error_code = code;
  writeMessage(result.error_message, prefix, detail);
  return code;
}

}  // namespace

double monotonicMs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

int32_t encodeWav(const char* wavPath, const char* opusPath, const OpusEncodeParams& params,
                  OpusEncodeResult& result) noexcept {
  const double startMs = monotonicMs();
  std::memset(&result, 0, sizeof result);
  std::FILE* input = wavPath != nullptr ? std::fopen(wavPath, "rb") : nullptr;
  if (input == nullptr) return fail(result, kInputError, kCannotOpenInput, orNull(wavPath));
  return encodeOpenedWav(input, wavPath, opusPath, params, result, startMs);
}

int32_t encodeOpenedWav(std::FILE* rawInput, const char* wavPath, const char* opusPath,
                        const OpusEncodeParams& params, OpusEncodeResult& result,
                        double startMs) noexcept {
  UniqueFile input(rawInput);

  // The header is skipped, not checked: the format comes from `params`.
  unsigned char header[kWavHeaderSize];
  if (std::fread(header, 1, sizeof header, input.get()) != sizeof header) {
    return fail(result, kHeaderError, kInvalidHeader);
  }
  // A stream that cannot seek (a pipe) still encodes; its size is then unknown (0).
  uint64_t inputSize = 0;
  if (seekToEndAndTell(input.get(), inputSize)) {
    if (fseeko(input.get(), static_cast<off_t>(kWavHeaderSize), SEEK_SET) != 0) {
      return fail(result, kInputError, kCannotReadInput, orNull(wavPath));
    }
  }
  result.input_size = inputSize;

  UniqueComments comments = makeEncoderComments(params.bitrate, params.frame_size_ms);
  if (!comments) return fail(result, kEncoderError, kFailedToCreateEncoder, ope_strerror(OPE_ALLOC_FAIL));

  if (!isSupportedSampleRate(params.sample_rate)) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "unsupported sample rate %d Hz (%d to %d Hz accepted)",
                  static_cast<int>(params.sample_rate), static_cast<int>(kMinSampleRate),
                  static_cast<int>(kMaxSampleRate));
    return fail(result, kEncoderError, kFailedToCreateEncoder, detail);
  }

  // The output outlives the encoder: libopusenc closes it through our callbacks.
  OutputFile output;
  int error = OPE_OK;
  UniqueEncoder encoder(ope_encoder_create_callbacks(&OutputFile::kCallbacks, &output,
                                                     comments.get(), params.sample_rate,
                                                     params.channels, 0, &error));
  if (!encoder) {
    return fail(result, kEncoderError, kFailedToCreateEncoder,
                ope_strerror(error != OPE_OK ? error : OPE_INTERNAL_ERROR));
  }
  switch (opusPath != nullptr ? output.open(opusPath, input.get())
                              : OutputFile::OpenResult::CannotOpen) {
    case OutputFile::OpenResult::Opened:
      break;
    case OutputFile::OpenResult::CannotOpen:
      return fail(result, kEncoderError, kFailedToCreateEncoder, ope_strerror(OPE_CANNOT_OPEN));
    case OutputFile::OpenResult::IsInput:
      return fail(result, kEncoderError, kFailedToCreateEncoder,
                  "the output path names the input file");
  }
  configureEncoder(encoder.get(), params);

  const StreamOutcome outcome = streamSamples(input.get(), encoder.get(), params.channels);
  int32_t code = outcome.code;

  // Finish the file on every path, and write nothing after draining. libopusenc sets the
  // stream's end position only in a write: draining an encoder that never saw one reads it
  // uninitialised and may abort the process. An empty write sets it to zero.
  if (outcome.framesWritten == 0) {
    const opus_int16 none[1] = {0};
    ope_encoder_write(encoder.get(), none, 0);
  }
  const int drained = ope_encoder_drain(encoder.get());
  if (code == kOk && drained != OPE_OK) code = kWriteError;  // e.g. the disk filled up

  opus_int32 bitrate = 0;
  result.actual_bitrate = ope_encoder_ctl(encoder.get(), OPUS_GET_BITRATE(&bitrate)) == OPE_OK
                              ? bitrate
                              : params.bitrate;
  encoder.reset();
  comments.reset();
  input.reset();

  result.output_size = fileSize(opusPath);
  result.encode_time_ms = monotonicMs() - startMs;
  if (result.input_size != 0 && result.output_size != 0) {
    result.compression_ratio = static_cast<float>(static_cast<double>(result.input_size) /
                                                  static_cast<double>(result.output_size));
  }
  if (code == kInputError) {
    fail(result, code, kCannotReadInput, orNull(wavPath));
  } else if (code == kWriteError) {
    fail(result, code, kFailedToWrite);
  }
  result.error_code = code;
  result.success = code == kOk ? 1 : 0;
  return code;
}

}  // namespace sonvale
