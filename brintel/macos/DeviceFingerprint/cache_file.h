// The file-system side of the device identifier: where the cache file lives, reading it
// with a size bound, and replacing it atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brintel::fingerprint {

// The user domain's Application Support directory as this platform maps it: the XDG data
// home ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share with the home
// directory from $HOME or the user database). None when no home can be found.
std::optional<std::string> applicationSupportDirectory();

// Whether `name` can name one directory inside another: not empty, not "." or "..", no
// "/" and no NUL.
bool isSafePathComponent(std::string_view name) noexcept;

// Whether any file-system object exists at `path` (links followed).
bool fileExists(const std::string& path) noexcept;

// The whole content of the file at `path`, refused (with a description of why) when it is
// not a regular file, cannot be read, or holds more than `limit` bytes.
struct FileContent {
  std::optional<std::string> bytes;
  std::string error;  // localized description when `bytes` is empty
};
FileContent readFile(const std::string& path, std::size_t limit);

// When nothing exists at `directory`, creates it with its missing parents (default
// permissions). Returns a description of the failure, or none.
std::optional<std::string> ensureDirectoryExists(const std::string& directory);

// Replaces the file at `path` with `bytes` atomically: a new file is written in the same
// directory, flushed to disk and renamed over the old one, so readers see the old content
// or the new, never a part. Nothing is left behind on failure. Returns a description of
// the failure, or none.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes);

// The directory part of a path ("/a/b/c" -> "/a/b").
std::string parentDirectory(const std::string& path);

}  // namespace brintel::fingerprint
