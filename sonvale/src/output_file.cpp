#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvale {

const OpusEncCallbacks OutputFile::kCallbacks = {&OutputFile::write, &OutputFile::closeCallback};

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OutputFile::OpenResult OutputFile::open(const char* path, std::FILE* input) noexcept {
  close();
  // O_TRUNC waits until the identity check: truncating first would erase the recording.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return OpenResult::CannotOpen;
  struct stat out {};
  struct stat in {};
  const int inputFd = input != nullptr ? fileno(input) : -1;
  if (fstat(fd, &out) != 0) {
    ::close(fd);
    return OpenResult::CannotOpen;
  }
  if (inputFd >= 0 && fstat(inputFd, &in) == 0 && sameFile(in, out)) {
    ::close(fd);
    return OpenResult::IsInput;
  }
  // Devices and pipes have nothing to truncate; "wb" ignores O_TRUNC on them as well.
  if (S_ISREG(out.st_mode) && ftruncate(fd, 0) != 0) {
    ::close(fd);
    return OpenResult::CannotOpen;
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    return OpenResult::CannotOpen;
  }
  return OpenResult::Opened;
}

bool OutputFile::close() noexcept {
  if (file_ == nullptr) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

int OutputFile::write(void* self, const unsigned char* data, opus_int32 length) {
  auto* out = static_cast<OutputFile*>(self);
  if (out->file_ == nullptr) return 1;
  const auto size = static_cast<std::size_t>(length);
  return std::fwrite(data, 1, size, out->file_) != size ? 1 : 0;
}

int OutputFile::closeCallback(void* self) { return static_cast<OutputFile*>(self)->close() ? 0 : 1; }

}  // namespace sonvale
