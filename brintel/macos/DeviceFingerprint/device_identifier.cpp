/*
 * Settles on one identifier by comparing a keychain item with a cache file. getDeviceId takes a
 * process-wide lock and runs repair, which reads the keychain first and the file second, and makes
 * a new identifier only when neither gives a valid one. The readers turn malformed content into no
 * value, so a damaged copy is treated like a missing one and overwritten. A keychain item that
 * could not be read is the exception: it is left untouched. The keychain names and the file path
 * all derive from the bundle identifier, so changing it makes earlier copies unreachable.
 */
#include "device_identifier.h"

#include "cache_file.h"
#include "fingerprint_log.h"
#include "identifier_text.h"

#include <common/text.h>
#include <platform/keychain.h>
#include <platform/workspace.h>

#include <mutex>

#ifndef DN_FALLBACK_BUNDLE_ID
#error "DN_FALLBACK_BUNDLE_ID must name the host application's bundle identifier"
#endif

namespace brintel {

using fingerprint::isValidIdentifier;
using fingerprint::trimmedText;

// Falls back to the build-time name when the platform reports no bundle identifier or an empty
// one. The choice is made once, on first use, and the language makes that initialisation
// thread-safe.
const std::string& DeviceIdentifier::bundleIdentifier() {
  static const std::string id = [] {
    auto main = platform::workspace::mainBundleIdentifier();
    return main && !main->empty() ? *main : std::string(DN_FALLBACK_BUNDLE_ID);
  }();
  return id;
}

const std::string& DeviceIdentifier::keychainService() {
  static const std::string service = bundleIdentifier() + ".deviceIdentifier";
  return service;
}

const std::string& DeviceIdentifier::keychainKey() {
  static const std::string key = bundleIdentifier() + ".security.auth_key";
  return key;
}

std::string DeviceIdentifier::getDeviceId() {
  // Two first calls at once must not each make an identifier of their own.
  static std::mutex serialised;
  // Held through the reads and the writes of both stores, so a waiting caller sees what the first
  // one saved. The private helpers take no lock themselves.
  std::lock_guard lock(serialised);
  return repair();
}

// Must run under the lock taken by getDeviceId. Failed writes are only logged: the caller still
// gets an identifier, and the next call compares the stores again and retries.
std::string DeviceIdentifier::repair() {
  constexpr const char* fn = "getDeviceId()";
  FINGERPRINT_LOG(fn, "Starting to get Device ID...");
  bool keychainUnreadable = false;
  if (const auto keychain = getUUIDFromKeychain(&keychainUnreadable)) {
    FINGERPRINT_LOG(fn, "✅ Successfully read Device ID from Keychain: ", *keychain);
    const auto file = getUUIDFromFile();
    // The comparison is exact, so a file with the same digits in another letter case counts as
    // different and is rewritten. White space around the file's text was already trimmed and does
    // not matter.
    if (file && *file == *keychain) return *keychain;
    if (file) {
      FINGERPRINT_LOG(fn, "⚠️ Cache inconsistency detected, updating local cache...");
      if (saveUUIDToFile(*keychain)) FINGERPRINT_LOG(fn, "✅ Local cache updated to Keychain value");
      else FINGERPRINT_LOG(fn, "❌ Failed to update local cache");
    } else {
      FINGERPRINT_LOG(fn, "⚠️ Local cache missing, writing backup...");
      if (saveUUIDToFile(*keychain)) FINGERPRINT_LOG(fn, "✅ Local cache backup written successfully");
      else FINGERPRINT_LOG(fn, "❌ Failed to write local cache backup");
    }
    return *keychain;
  }

  FINGERPRINT_LOG(fn, "⚠️ Keychain read failed, attempting to recover from local cache...");
  // Reached when the keychain item is absent, malformed or unreadable; the flag tells the last
  // case from the other two.
  if (const auto file = getUUIDFromFile()) {
    FINGERPRINT_LOG(fn, "✅ Successfully read Device ID from local cache: ", *file);
    FINGERPRINT_LOG(fn, "🔧 Triggering self-healing mechanism, restoring Keychain...");
    // This test must come before the save, because saveUUIDToKeychain deletes the existing item
    // before adding the new one.
    if (keychainUnreadable) FINGERPRINT_LOG(fn, "Keychain item could not be read; it is left as it is");
    else if (saveUUIDToKeychain(*file)) FINGERPRINT_LOG(fn, "✅ Keychain self-healing succeeded");
    else FINGERPRINT_LOG(fn, "❌ Keychain self-healing failed, but still using cached value");
    return *file;
  }

  FINGERPRINT_LOG(fn, "⚠️ Both Keychain and cache are missing, generating new Device ID...");
  const std::string fresh = fingerprint::newIdentifier();
  FINGERPRINT_LOG(fn, "🆕 Generated new Device ID: ", fresh);
  // An item that exists but could not be read (a locked keychain, a refused access) may
  // hold the user's identifier: replacing it would lose that identifier for good. The new
  // one goes to the cache file only; once the item reads again it wins, as always.
  if (keychainUnreadable) FINGERPRINT_LOG(fn, "Keychain item could not be read; it is left as it is");
  // The && keeps saveUUIDToKeychain from being called at all when the item was unreadable. The
  // file is written in either case.
  const bool inKeychain = !keychainUnreadable && saveUUIDToKeychain(fresh);
  const bool inFile = saveUUIDToFile(fresh);
  if (inKeychain && inFile) FINGERPRINT_LOG(fn, "✅ New Device ID successfully saved to Keychain and local cache");
  else if (inKeychain) FINGERPRINT_LOG(fn, "⚠️ New Device ID saved to Keychain, but local cache save failed");
  else if (inFile) FINGERPRINT_LOG(fn, "⚠️ New Device ID saved to local cache, but Keychain save failed");
  else FINGERPRINT_LOG(fn, "❌ New Device ID save failed (both Keychain and cache failed), using temporary value");
  // If both saves failed, this value is held nowhere else, and the next call will generate a
  // different one.
  return fresh;
}

// The flag is only ever raised here, never cleared, so the caller must start it at false. A null
// pointer is accepted when the caller does not need the distinction.
std::optional<std::string> DeviceIdentifier::getUUIDFromKeychain(bool* unreadable) {
  constexpr const char* fn = "getUUIDFromKeychain()";
  using namespace platform::keychain;
  std::optional<std::vector<uint8_t>> data;
  const OSStatus status = copyMatchingData({keychainService(), keychainKey()}, &data);
  // Not-found leaves the flag alone, which tells repair that it may write a new item.
  if (status == errSecItemNotFound) {
    FINGERPRINT_LOG(fn, "Device ID not found in Keychain");
    return std::nullopt;
  }
  if (status != errSecSuccess) {
    FINGERPRINT_LOG(fn, "Keychain read failed, status code: ", status);
    if (unreadable) *unreadable = true;
    return std::nullopt;
  }
  if (!data) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  // trimmedText requires valid UTF-8, so this check has to come first. Undecodable content does
  // not raise the flag, so repair may replace it.
  if (!common::text::isValidUtf8(bytes)) return std::nullopt;
  const std::string_view trimmed = trimmedText(bytes);
  if (isValidIdentifier(trimmed)) return std::string(trimmed);
  FINGERPRINT_LOG(fn, "⚠️ Invalid UUID format in Keychain: ", trimmed);
  return std::nullopt;
}

bool DeviceIdentifier::saveUUIDToKeychain(const std::string& value) {
  constexpr const char* fn = "saveUUIDToKeychain(_:)";
  using namespace platform::keychain;
  if (!isValidIdentifier(value)) {
    FINGERPRINT_LOG(fn, "❌ Attempting to save invalid UUID format to Keychain: ", value);
    return false;
  }
  const std::vector<uint8_t> data(value.begin(), value.end());
  // Replacing is a delete followed by an add. On a first save there is nothing to delete, so
  // not-found counts as success here; with any other failure nothing is added.
  const OSStatus deleted = deleteItems({keychainService(), keychainKey()});
  if (deleted != errSecSuccess && deleted != errSecItemNotFound) {
    FINGERPRINT_LOG(fn, "Unable to delete old value from Keychain, status code: ", deleted);
    return false;
  }
  GenericPasswordItem item;
  item.service = keychainService();
  item.account = keychainKey();
  item.data = data;
  item.accessible = Accessibility::WhenUnlocked;
  const OSStatus added = addItem(item);
  if (added == errSecSuccess) {
    FINGERPRINT_LOG(fn, "Keychain write succeeded");
    return true;
  }
  FINGERPRINT_LOG(fn, "❌ Keychain write failed, status code: ", added);
  return false;
}

std::optional<std::string> DeviceIdentifier::getCacheFileURL() {
  constexpr const char* fn = "getCacheFileURL()";
  const auto directory = fingerprint::applicationSupportDirectory();
  if (!directory) {
    FINGERPRINT_LOG(fn, "Unable to locate Application Support directory");
    return std::nullopt;
  }
  // The bundle identifier comes from outside: it may name one directory, nothing more.
  if (!fingerprint::isSafePathComponent(bundleIdentifier())) {
    FINGERPRINT_LOG(fn, "Bundle identifier cannot name a directory: ", bundleIdentifier());
    return std::nullopt;
  }
  return *directory + "/" + bundleIdentifier() + "/device.cache";
}

std::optional<std::string> DeviceIdentifier::getUUIDFromFile() {
  constexpr const char* fn = "getUUIDFromFile()";
  const auto url = getCacheFileURL();
  if (!url) {
    FINGERPRINT_LOG(fn, "❌ Unable to get cache file path");
    return std::nullopt;
  }
  // Tested separately so that a first run logs a plain absence and not a read failure.
  if (!fingerprint::fileExists(*url)) {
    FINGERPRINT_LOG(fn, "Cache file does not exist: ", *url);
    return std::nullopt;
  }
  // An identifier takes 36 bytes, so the 4096-byte limit leaves 4060 for surrounding white space.
  const auto content = fingerprint::readFile(*url, kMaxCacheFileBytes);
  if (!content.bytes) {
    FINGERPRINT_LOG(fn, "❌ Failed to read cache file: ", content.error);
    return std::nullopt;
  }
  if (content.bytes->empty()) {
    FINGERPRINT_LOG(fn, "⚠️ Cache file is empty");
    return std::nullopt;
  }
  if (!common::text::isValidUtf8(*content.bytes)) {
    FINGERPRINT_LOG(fn, "❌ Unable to convert cache file content to string");
    return std::nullopt;
  }
  const std::string_view trimmed = trimmedText(*content.bytes);
  if (trimmed.empty()) {
    FINGERPRINT_LOG(fn, "⚠️ Cache file content is blank");
    return std::nullopt;
  }
  if (isValidIdentifier(trimmed)) {
    FINGERPRINT_LOG(fn, "Cache file read successfully: ", *url);
    return std::string(trimmed);
  }
  FINGERPRINT_LOG(fn, "⚠️ Invalid UUID format in cache file: ", trimmed);
  return std::nullopt;
}

// Takes the path of the file, not of the directory, and returns the failure text, or none when the
// directory is there.
std::optional<std::string> DeviceIdentifier::ensureCacheDirectoryExists(const std::string& fileURL) {
  return fingerprint::ensureDirectoryExists(fingerprint::parentDirectory(fileURL));
}

bool DeviceIdentifier::saveUUIDToFile(const std::string& value) {
  constexpr const char* fn = "saveUUIDToFile(_:)";
  if (!isValidIdentifier(value)) {
    FINGERPRINT_LOG(fn, "❌ Attempting to save invalid UUID format to file: ", value);
    return false;
  }
  const auto url = getCacheFileURL();
  if (!url) {
    FINGERPRINT_LOG(fn, "❌ Unable to get cache file path");
    return false;
  }
  // An empty optional means success, so the file is written only once its directory is ready, and
  // whichever step failed first supplies the logged text.
  auto error = ensureCacheDirectoryExists(*url);
  if (!error) error = fingerprint::writeFileAtomically(*url, value);
  if (error) {
    FINGERPRINT_LOG(fn, "❌ Failed to write cache file: ", *error);
    return false;
  }
  FINGERPRINT_LOG(fn, "Cache file write succeeded: ", *url);
  return true;
}

}  // namespace brintel
