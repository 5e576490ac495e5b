// One identifier per machine and user account, kept in the keychain and in a cache file,
// each copy repaired from the other; the keychain's copy wins when both are valid.
#pragma once

#include <optional>
#include <string>

namespace brintel {

// Static operations only; nothing stays in memory between calls apart from the names
// below, so every call compares both stores again.
class DeviceIdentifier {
 public:
  // The identifier; always returns one (a new one only when neither store holds one).
  // Overlapping calls in the process are serialised.
  static std::string getDeviceId();

  // The process-wide names, computed once.
  static const std::string& bundleIdentifier();
  static const std::string& keychainService();
  static const std::string& keychainKey();
  // Where the cache file lives; none when there is no Application Support directory or
  // the bundle identifier cannot name a directory.
  static std::optional<std::string> getCacheFileURL();

  // Largest cache file read: an identifier with some white space fits many times over.
  static constexpr std::size_t kMaxCacheFileBytes = 4096;

 private:
  // None when there is no valid identifier in the keychain; `unreadable` is set when an
  // item may exist but the keychain refused to read it (any status but not-found).
  static std::optional<std::string> getUUIDFromKeychain(bool* unreadable = nullptr);
  static std::optional<std::string> getUUIDFromFile();
  static bool saveUUIDToKeychain(const std::string& value);
  static bool saveUUIDToFile(const std::string& value);
  static std::optional<std::string> ensureCacheDirectoryExists(const std::string& fileURL);
  static std::string repair();
};

}  // namespace brintel
