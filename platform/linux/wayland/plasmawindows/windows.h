// The frontmost application and the window list on KWin, through KDE's plasma
// window management protocol (org_kde_plasma_window_management, bound at the
// newest version both know, 16 on KWin 5.27): each window's app id, title,
// state (active, minimised), process id and geometry, and the stacking order.
//
// KWin offers the protocol only to a program that a desktop file authorises
// (its Exec= the host's executable, X-KDE-Wayland-Interfaces naming the
// interface: docs/wayland.md). Without it, or when the compositor does not
// answer, every call gives the workspace interface's "none" answer.
//
// Each call opens a connection of its own on the caller's thread, lists the
// windows and closes it; everything it waits for has 1 s together. No state
// outlives a call, so nothing is shared between threads.
#pragma once

#include "wayland/common/connection.h"
#include "wayland/common/toplevel.h"

namespace platform::linuxdesk::wayland::plasmawindows {

// The interface's name, as the capability report and the docs say it.
inline constexpr const char* kInterface = "org_kde_plasma_window_management";

// The windows front to back; none without the protocol or an answer in time. `absent`,
// when given, is true when the compositor answered and offers this process no such
// protocol: only then is another window-list protocol worth asking.
Toplevels toplevels(bool* absent = nullptr);

}  // namespace platform::linuxdesk::wayland::plasmawindows
