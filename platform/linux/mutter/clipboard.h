// The general pasteboard on GNOME through mutter's remote-desktop session
// (remote_desktop.h): the clipboard selection as one item whose types are its MIME types
// (named as wayland/common/mime_types.h says). Reading another owner's selection asks
// mutter for each type with SelectionRead, through a pipe on the caller's thread, with the
// bounds of wayland/common/pipe_selection.h; a selection that changes while an item is
// read leaves its remaining types unreadable. Writing offers our MIME types with
// SetSelection, served by the session's transfers. Several items written at once merge
// into the one item. The change count moves with every SelectionOwnerChanged, ours
// included. The read receipt counts the transfers of our contents that a client asked for
// (not mutter's own read of each new selection). Without mutter every call fails at once:
// no list, writes false, count unchanged.
#pragma once

#include <platform/pasteboard.h>

#include <nlohmann/json.hpp>

namespace platform::linuxdesk::mutter {

// The capability report's entry for the clipboard through mutter.
nlohmann::json clipboardCapability();

namespace pasteboard {
std::shared_ptr<platform::pasteboard::Item> newItem();
platform::pasteboard::Pasteboard& generalPasteboard();
}  // namespace pasteboard

}  // namespace platform::linuxdesk::mutter
