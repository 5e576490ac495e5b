// Control of the simulated keychain: its generic-password items, statuses its operations
// answer with, and how many operations were made (the scenario's "keychain" section).
#pragma once

#include <platform/api.h>
#include <platform/keychain.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim::keychain {

using platform::keychain::OSStatus;

// Replaces the keychain with the one a "keychain" section describes (JSON text of the
// section's value). On error returns false, stores the reason, and changes nothing.
PLATFORM_API bool loadKeychain(std::string_view sectionJson, std::string* error = nullptr);
// The default keychain: empty, every operation working.
PLATFORM_API void resetKeychain();

struct StoredItem {
  std::string service;
  std::string account;
  // None: the item comes back from a copy without data.
  std::optional<std::vector<uint8_t>> data;
  platform::keychain::Accessibility accessible = platform::keychain::Accessibility::WhenUnlocked;
};
PLATFORM_API std::vector<StoredItem> items();
PLATFORM_API void setItems(std::vector<StoredItem> items);

enum class Operation { CopyMatching, Delete, Add };
// From now on the operation answers `status` without doing anything; none restores it.
PLATFORM_API void setStatus(Operation operation, std::optional<OSStatus> status);
// Operations made since the last load or reset (failed ones included).
PLATFORM_API long operationCount(Operation operation);

}  // namespace platform::sim::keychain
