// The toplevel windows of a wlroots compositor (sway, Hyprland) through
// zwlr_foreign_toplevel_manager_v1 (bound at version 3 or the compositor's): app id, title,
// activated and minimized states; no pid (the protocol has none: common/toplevel.h asks
// AT-SPI). A connection of its own keeps the list; every call makes one bounded roundtrip
// first, so the answer is the compositor's as of the call. The workspace services on such a
// compositor:
//
//   - frontmostApplication, runningApplications, copyOnScreenWindowInfo: common/toplevel.h's
//     answers from the list; the answers of no window server (none, empty, none) without a
//     compositor, without the protocol, or without an answer within 1 s.
//   - focusedAppId: the activated toplevel's app id (the terminal chords' key); empty when
//     there is none or no list.
// Any thread (one mutex). After the compositor is lost the next call connects again.
#pragma once

#include <platform/workspace.h>

#include <optional>
#include <string>
#include <vector>

#include "wayland/common/toplevel.h"

namespace platform::linuxdesk::wayland::foreigntoplevel {

// The list; none without a compositor or the protocol.
std::optional<std::vector<Toplevel>> toplevels();
std::string focusedAppId();

std::optional<platform::workspace::RunningApplication> frontmostApplication();
std::vector<platform::workspace::RunningApplication> runningApplications();
std::optional<std::vector<platform::workspace::WindowInfo>> copyOnScreenWindowInfo();

}  // namespace platform::linuxdesk::wayland::foreigntoplevel
