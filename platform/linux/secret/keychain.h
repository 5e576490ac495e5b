// The keychain on a Linux desktop: generic-password items as Secret Service items
// (libsecret), for any Secret Service implementation on the session bus (gnome-keyring,
// KWallet's, KeePassXC's).
//
// Items carry the schema "com.dictation.GenericPassword" with two attributes, "service"
// and "account" (the item's service and account), and the label "<service> (<account>)".
// New items go to the default collection. `secret-tool search service <s> account <a>`
// shows them.
//
// Nothing here unlocks a collection or shows a prompt. A Secret Service that is absent,
// locked, or does not answer counts as an unreadable keychain, never as "no item":
//   - no session bus, no Secret Service on it, or no answer in time: errSecNotAvailable;
//   - the matching item (or, to add one, the default collection) is locked:
//     errSecInteractionNotAllowed;
//   - errSecItemNotFound only when the service answered and holds no matching item.
// Each call runs on the caller's thread and returns within 3 seconds (kKeychainCallLimit):
// one deadline covers connecting, opening the session and every D-Bus round trip.
//
// libsecret talks over GIO's shared session-bus connection; the calls make sure it never
// ends the process when the bus goes away. GIO does not replace that connection while
// anyone in the process holds it, so after the session bus itself restarts under a running
// host the keychain may stay unavailable (errSecNotAvailable: unreadable, never "no item")
// until the host restarts.
#pragma once

#include <platform/keychain.h>

#include <chrono>

namespace platform::linuxdesk::keychain {

using platform::keychain::GenericPasswordItem;
using platform::keychain::GenericPasswordQuery;
using platform::keychain::OSStatus;

inline constexpr std::chrono::milliseconds kKeychainCallLimit{3000};
inline constexpr const char* kSchemaName = "com.dictation.GenericPassword";

OSStatus copyMatchingData(const GenericPasswordQuery& query, std::optional<std::vector<uint8_t>>* outData);
OSStatus deleteItems(const GenericPasswordQuery& query);
OSStatus addItem(const GenericPasswordItem& item);

}  // namespace platform::linuxdesk::keychain
