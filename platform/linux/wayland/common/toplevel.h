// A toplevel window as a Wayland window-list protocol reports it (KDE's plasma
// window management, wlr foreign-toplevel), and the workspace answers made from
// a list of them, the same whichever protocol listed the windows.
//
//   - the bundle identifier is the desktop-file id the app id names
//   (desktop_entries.h:
//     that id, a StartupWMClass equal to it, or the id in lower case), else the
//     app id itself: on Wayland the app id is by convention the desktop-file
//     id; the name is the entry's Name, else the app id; the executable from
//     /proc/<pid>/exe.
//   - a toplevel without a process id (0: the protocol gave none and no other
//   source did)
//     gives no application, as an X11 window without _NET_WM_PID does.
//   - the window list is the toplevels front to back, minimised ones left out;
//   a protocol
//     without geometry leaves the bounds 0 (hasGeometry false).
#pragma once

#include <platform/workspace.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::wayland {

struct Toplevel {
  uint32_t id = 0;  // the protocol's number for the window (the window list's
                    // windowNumber)
  std::string appId;
  std::string title;
  bool active = false;
  bool minimized = false;
  int32_t pid = 0;
  bool hasGeometry = false;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// The toplevels, front to back: what a window-list mechanism answers; none when
// the compositor cannot be asked (no protocol, no answer in time).
using Toplevels = std::optional<std::vector<Toplevel>>;

std::optional<platform::workspace::RunningApplication> applicationOf(const Toplevel& toplevel);
// The active toplevel's application (isActive true); none without one.
std::optional<platform::workspace::RunningApplication> frontmostOf(const Toplevels& toplevels);
// One application per process, in the list's order, isActive for the active
// toplevel's.
std::vector<platform::workspace::RunningApplication> runningOf(const Toplevels& toplevels);
std::optional<std::vector<platform::workspace::WindowInfo>> windowsOf(const Toplevels& toplevels);

}  // namespace platform::linuxdesk::wayland
