// libFuzzer target for the WAV header check and the encoding behind it.
// Input: 6 bytes of settings (bitrate, frame size, vbr, application type), then the WAV file.
#include <sonvale.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The WAV bytes as a file with a path, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("wav", 0);
    if (fd_ < 0) std::abort();
    for (size_t done = 0; done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

void checkMessage(const OpusEncodeResult& result) {
  // The message must end inside its field, and success must match the code.
  if (std::memchr(result.error_message, '\0', sizeof result.error_message) == nullptr) std::abort();
  if ((result.error_code == 0) != (result.success == 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const float kFrameSizes[] = {2.5f, 5, 10, 20, 40, 60, 30, 0};
  int16_t kbps = 0;
  std::memcpy(&kbps, data, 2);
  const int32_t bitrate = kbps * 100;
  const float frameMs = kFrameSizes[data[2] % 8];
  const int32_t vbr = data[3] & 1;
  const int32_t applicationType = data[4] % 4;
  const bool direct = data[5] & 1;
  MemoryFile wav(data + 6, size - 6);

  OpusEncodeParams params{};
  const int32_t checked = opus_parse_wav(wav.path(), &params);
  if (checked != 0 && checked != -2) std::abort();

  if (direct) {
    // Straight to the encoder, whatever the header says, with the rate and channel count
    // taken raw from where the header keeps them.
    if (size >= 6 + 28) {
      params.channels = data[6 + 22] | data[6 + 23] << 8;
      std::memcpy(&params.sample_rate, data + 6 + 24, 4);
    }
    params.bitrate = bitrate;
    params.frame_size_ms = frameMs;
    params.vbr = vbr;
    params.application = applicationType == 1 ? "voice" : applicationType == 2 ? "music" : "auto";
    OpusEncodeResult result;
    const int32_t code = opus_encode_wav(wav.path(), "/dev/null", &params, &result);
    if (code != result.error_code || code > 0 || code < -4) std::abort();
    checkMessage(result);
  } else {
    double timeMs = 0;
    uint64_t outputSize = 0;
    int32_t actualBitrate = 0;
    float ratio = 0;
    const int32_t code = opus_convert_advanced(wav.path(), "/dev/null", bitrate, frameMs, vbr,
                                               applicationType, &timeMs, &outputSize,
                                               &actualBitrate, &ratio);
    if (code > 0 || code < -4) std::abort();
  }
  return 0;
}
