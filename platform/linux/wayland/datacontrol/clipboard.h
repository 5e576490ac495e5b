// The general pasteboard on a Wayland session with data-control (wlr-data-control v2 on
// sway, Hyprland and KWin): the clipboard selection as one item whose types are its MIME
// types (named as wayland/common/mime_types.h says). Reading asks the owner for each type through a pipe
// on the caller's thread, with the bounds of wayland/common/pipe_selection.h; a selection
// that changes while an item is read leaves its remaining types unreadable.
// Writing makes this process the owner, served from the selection thread
// (selection_thread.h). Several items written at once merge into the one item. The change
// count moves with every selection the compositor announces, ours included. Without a
// compositor that offers data-control every call fails at once: no list, writes false,
// count unchanged.
#pragma once

#include <platform/pasteboard.h>

#include <nlohmann/json.hpp>

#include "wayland/common/pipe_selection.h"

#include <chrono>
#include <cstddef>

namespace platform::linuxdesk::wayland {

class Connection;


// The capability report's entry for the clipboard on this compositor.
nlohmann::json clipboardCapability(const Connection& connection);

// The read receipt: `send` requests for our contents served so far.
long requestsServed();

namespace pasteboard {
std::shared_ptr<platform::pasteboard::Item> newItem();
platform::pasteboard::Pasteboard& generalPasteboard();
}  // namespace pasteboard

}  // namespace platform::linuxdesk::wayland
