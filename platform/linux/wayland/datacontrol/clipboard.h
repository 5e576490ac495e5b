// The general pasteboard on a Wayland session with data-control (wlr-data-control v2 on
// sway, Hyprland and KWin): the clipboard selection as one item whose types are its MIME
// types (named as mime_types.h says). Reading asks the owner for each type through a pipe
// on the caller's thread, with the X11 clipboard's bounds:
//   - an owner that writes nothing for kSilenceLimit makes that type unreadable (its other
//     MIME names for the same type are not tried);
//   - one type takes at most kTypeLimit;
//   - one listing's reads share kListingLimit and kListingBytes; past either, what is left
//     is unreadable;
//   - a selection that changes while an item is read leaves its remaining types unreadable.
// Writing makes this process the owner, served from the selection thread
// (selection_thread.h). Several items written at once merge into the one item. The change
// count moves with every selection the compositor announces, ours included. Without a
// compositor that offers data-control every call fails at once: no list, writes false,
// count unchanged.
#pragma once

#include <platform/pasteboard.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>

namespace platform::linuxdesk::wayland {

class Connection;

inline constexpr std::chrono::milliseconds kSilenceLimit{1000};
inline constexpr std::chrono::milliseconds kTypeLimit{20000};
inline constexpr std::chrono::milliseconds kListingLimit{60000};
inline constexpr std::size_t kListingBytes = std::size_t{512} << 20;  // 512 MiB

// The capability report's entry for the clipboard on this compositor.
nlohmann::json clipboardCapability(const Connection& connection);

// The read receipt: `send` requests for our contents served so far.
long requestsServed();

namespace pasteboard {
std::shared_ptr<platform::pasteboard::Item> newItem();
platform::pasteboard::Pasteboard& generalPasteboard();
}  // namespace pasteboard

}  // namespace platform::linuxdesk::wayland
