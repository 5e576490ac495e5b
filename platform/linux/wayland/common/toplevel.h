// A compositor's toplevel window as the window-list protocols describe one (wlr
// foreign-toplevel on wlroots, KDE's plasma window management on KWin), and the workspace
// answers built from a list of them, whichever protocol gave it:
//
//   - frontmostOf: the activated toplevel's application: bundle identifier = the app id
//     (the desktop-file id, without ".desktop"), name = its installed desktop entry's Name
//     (GIO), else the app id; pid from the record, else from AT-SPI's application that has
//     a window of that title (0 when none does); executable from /proc/<pid>/exe. None
//     when no toplevel is activated.
//   - runningOf: one entry per app id (then per pid), in the list's order.
//   - windowsOf: every toplevel not minimized, the activated one first, then in the list's
//     order (Wayland exposes no stacking order to clients); windowNumber = the record's
//     id; no geometry (x, y, width, height 0: no Wayland protocol tells a client where
//     another client's window is); layer 0; ownerName, name = title.
// Caller's thread; AT-SPI is asked only for a toplevel without a pid.
#pragma once

#include <platform/workspace.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::wayland {

struct Toplevel {
  uint32_t id = 0;  // unique among the list's toplevels while they exist
  std::string appId;
  std::string title;
  bool activated = false;
  bool minimized = false;
  int32_t pid = 0;  // 0: the protocol does not say
};

std::optional<platform::workspace::RunningApplication> frontmostOf(const std::vector<Toplevel>& toplevels);
std::vector<platform::workspace::RunningApplication> runningOf(const std::vector<Toplevel>& toplevels);
std::vector<platform::workspace::WindowInfo> windowsOf(const std::vector<Toplevel>& toplevels);

}  // namespace platform::linuxdesk::wayland
