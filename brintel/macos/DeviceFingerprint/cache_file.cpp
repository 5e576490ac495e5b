/*
 * Finds the user's data directory, reads a file with a size bound and replaces a file through a
 * temporary one, using plain POSIX calls. Failures come back as readable sentences built from
 * errno, so an empty optional from the two writing functions means success, while empty bytes from
 * the reader mean failure. To save, a caller first passes the result of parentDirectory to
 * ensureDirectoryExists and then calls writeFileAtomically, which creates no directories itself.
 * The functions keep no state between calls.
 */
#include "cache_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brintel::fingerprint {

namespace {

std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describe(const char* action, const std::string& path, int error) {
  return "The file \xE2\x80\x9C" + fileName(path) + "\xE2\x80\x9D couldn\xE2\x80\x99t be " + action + ": " +
         std::strerror(error) + ".";
}

// Closes a descriptor on every path out of a scope.
struct Descriptor {
  // -1 means nothing is owned. A copy would close the same number twice, so an instance stays in
  // the scope that opened it.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the entry point into buffer, so the path is copied into a std::string before
  // the buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> applicationSupportDirectory() {
  // The XDG rules: a relative XDG_DATA_HOME is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return std::string(data);
  auto home = homeDirectory();
  if (!home) return std::nullopt;
  // Drops one trailing slash, so "/home/u/" gives "/home/u/.local/share"; a home of "/" is kept as
  // it is.
  if (home->size() > 1 && home->back() == '/') home->pop_back();
  return *home + "/.local/share";
}

bool isSafePathComponent(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool fileExists(const std::string& path) noexcept {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileContent readFile(const std::string& path, std::size_t limit) {
  FileContent out;
  // Non-blocking so that a FIFO in the file's place cannot hang the open.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    out.error = describe("opened", path, errno);
    return out;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    out.error = describe("read", path, errno);
    return out;
  }
  if (S_ISDIR(info.st_mode)) {
    out.error = describe("read", path, EISDIR);
    return out;
  }
  if (!S_ISREG(info.st_mode)) {
    out.error = describe("read", path, EINVAL);
    return out;
  }
  // Refuses a file that is already too large without reading it. The loop checks again because the
  // size can change after fstat.
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    out.error = describe("read", path, EFBIG);
    return out;
  }
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = describe("read", path, errno);
      return out;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {  // grew while we read it
      out.error = describe("read", path, EFBIG);
      return out;
    }
  }
  out.bytes = std::move(bytes);
  return out;
}

std::optional<std::string> ensureDirectoryExists(const std::string& directory) {
  if (fileExists(directory)) return std::nullopt;
  // Create each missing component from the top down.
  std::size_t at = 0;
  // For "/a/b" the search starts past the leading slash, so the parts are "/a" and then, once find
  // returns npos, the whole "/a/b"; that pass is the last.
  while (at != std::string::npos) {
    at = directory.find('/', at + 1);
    const std::string part = directory.substr(0, at);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info {};
    // A parent that is already there, or one that another process has just made, is fine as long
    // as the name leads to a directory.
    if (error == EEXIST && ::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return "You don\xE2\x80\x99t have permission to save the file \xE2\x80\x9C" + fileName(part) +
           "\xE2\x80\x9D: " + std::strerror(error == EEXIST ? ENOTDIR : error) + ".";
  }
  return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string directory = parentDirectory(path);
  std::string temporary;
  Descriptor file;
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      random = static_cast<uint64_t>(::getpid()) * 1000003u + static_cast<uint64_t>(attempt);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
    temporary = directory + "/." + fileName(path) + suffix;
    // O_EXCL makes the open fail rather than reuse an existing file, and only that collision leads
    // to another try with a new name. Staying in the target's directory keeps the rename within
    // one file system, which atomic replacement needs.
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file.fd < 0 && errno != EEXIST) return describe("saved", path, errno);
  }
  if (file.fd < 0) return describe("saved", path, EEXIST);

  // The errno value is passed in before unlink runs, so the reported reason is the original
  // failure and not one from the cleanup.
  auto fail = [&](int error) -> std::optional<std::string> {
    ::unlink(temporary.c_str());
    return describe("saved", path, error);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(file.fd) != 0) return fail(errno);
  const int fd = file.fd;
  // Ownership is given up first so that the destructor cannot close the number again, while the
  // result of this close can still be checked.
  file.fd = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  Descriptor dir{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return std::nullopt;
}

}  // namespace brintel::fingerprint
