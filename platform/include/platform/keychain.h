// The user's keychain, as far as generic-password items go: find one item's data, delete
// matching items, add an item. Items are identified by service and account.
//
// Every call may run on any thread at the same time as any other; each is atomic. Items
// persist for the life of the desktop (the simulated desktop: until the next scenario).
#pragma once

#include <platform/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::keychain {

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecAuthFailed = -25293;

// When an item may be read (kSecAttrAccessible).
enum class Accessibility { WhenUnlocked, AfterFirstUnlock, WhenUnlockedThisDeviceOnly, AfterFirstUnlockThisDeviceOnly };

// A generic-password query: the items whose service and account both match.
struct GenericPasswordQuery {
  std::string service;
  std::string account;
};

// A generic-password item to add. No access group, not synchronised.
struct GenericPasswordItem {
  std::string service;
  std::string account;
  std::vector<uint8_t> data;
  Accessibility accessible = Accessibility::WhenUnlocked;
};

// SecItemCopyMatching with the data returned and a match limit of one. On success
// `*outData` holds the first matching item's data, or nothing when the item came back
// without data. errSecItemNotFound when nothing matches.
PLATFORM_API OSStatus copyMatchingData(const GenericPasswordQuery& query, std::optional<std::vector<uint8_t>>* outData);

// SecItemDelete: removes every matching item; errSecItemNotFound when there was none.
PLATFORM_API OSStatus deleteItems(const GenericPasswordQuery& query);

// SecItemAdd without a result; errSecDuplicateItem when an item with the same service and
// account exists.
PLATFORM_API OSStatus addItem(const GenericPasswordItem& item);

}  // namespace platform::keychain
