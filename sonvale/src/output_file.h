// The Ogg Opus file being written, handed to libopusenc through its I/O callbacks.
#pragma once

#include <opusenc.h>

#include <cstdio>

namespace sonvale {

// Owns the output stream. Opened without truncation until it is known not to be the input;
// closed exactly once, however often libopusenc asks (it asks again in
// ope_encoder_destroy after a close that failed, which with its own stdio callbacks closes
// a freed stream). Must outlive the encoder that writes to it.
class OutputFile {
 public:
  enum class OpenResult { Opened, CannotOpen, IsInput };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Opens `path` for writing as fopen(path, "wb") would, except that a path leading to the
  // very file `input` reads (same path, hard or symbolic link) is refused untouched.
  OpenResult open(const char* path, std::FILE* input) noexcept;

  // Flushes and closes; true when everything reached the file. Later calls do nothing.
  bool close() noexcept;

  // The callbacks for ope_encoder_create_callbacks, with this object as user data.
  static const OpusEncCallbacks kCallbacks;

 private:
  static int write(void* self, const unsigned char* data, opus_int32 length);
  static int closeCallback(void* self);

  std::FILE* file_ = nullptr;
};

}  // namespace sonvale
