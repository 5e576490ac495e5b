// The frontmost application, the running applications and the on-screen window list on an
// X11 desktop, from the window manager's EWMH properties on the shared bounded connection
// (connection.h: each export's round trips have 1 s together; a server that does not
// answer in time gives the answers of no server).
//
//   - frontmostApplication: the owner of `_NET_ACTIVE_WINDOW`: pid from `_NET_WM_PID`,
//     the desktop-file id and name as below, executable from /proc/<pid>/exe; isActive.
//     None without an active window, a pid, or an X server.
//   - runningApplications: one entry per pid that owns a window of `_NET_CLIENT_LIST`, in
//     the list's order: applications without a window are not seen.
//   - copyOnScreenWindowInfo: `_NET_CLIENT_LIST_STACKING` front to back, the viewable
//     windows only: the client window's id, its geometry in root coordinates, layer 0, its
//     pid (0 when it sets no `_NET_WM_PID`), owner name, and title (`_NET_WM_NAME`, else
//     `WM_NAME`). None without an X server or a window manager that keeps the list.
//   - frontmostProcess: the pid of `_NET_ACTIVE_WINDOW`'s owner alone (two round trips, no
//     desktop entry looked up: the accessibility backend's focus search asks it each read).
//   - currentProcessIdentifier: getpid().
// The desktop-file id (the bundle identifier, without ".desktop") of a window is the first
// that names an installed entry (GIO): the window's `_GTK_APPLICATION_ID`; an entry whose
// StartupWMClass equals its WM_CLASS class; an entry named by the WM_CLASS instance or the
// class in lower case. The name is that entry's Name, else the WM_CLASS class. Caller's
// thread; a few round trips per window.
#pragma once

#include <platform/workspace.h>

namespace platform::linuxdesk::workspace {

using platform::workspace::RunningApplication;
using platform::workspace::WindowInfo;

std::optional<RunningApplication> frontmostApplication();
std::optional<int32_t> frontmostProcess();
std::vector<RunningApplication> runningApplications();
std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo();
int32_t currentProcessIdentifier();

}  // namespace platform::linuxdesk::workspace
