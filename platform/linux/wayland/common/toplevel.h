// A compositor's toplevel window as the window-list protocols describe one (wlr
// foreign-toplevel on wlroots, KDE's plasma window management on KWin), and the workspace
// answers built from a list of them, whichever protocol gave it:
//
//   - frontmostOf: the activated toplevel's application: bundle identifier = the
//     desktop-file id the app id names (common/desktop_entries.h: that id, an entry whose
//     StartupWMClass is the app id, or the id in lower case), else the app id itself (by
//     convention the desktop-file id); name = that entry's Name (GIO), else the app id; pid from the record, else from AT-SPI's application that has
//     a window of that title (0 when none does); executable from /proc/<pid>/exe. None
//     when no toplevel is activated.
//   - runningOf: one entry per app id (then per pid), in the list's order.
//   - windowsOf: every toplevel not minimized, the activated one first, then in the list's
//     order (front to back where the protocol gives a stacking order: plasma window
//     management; wlr foreign-toplevel gives none); windowNumber = the record's id; the
//     record's geometry where the protocol gives one (KWin's), else x, y, width, height 0;
//     layer 0; ownerName, name = title.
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
  // Where the protocol gives it (plasma window management): the window's geometry in the
  // compositor's coordinates.
  bool hasGeometry = false;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// A mechanism's list, front to back where it knows the order; none when the compositor
// cannot be asked (no protocol, no answer in time).
using Toplevels = std::optional<std::vector<Toplevel>>;

std::optional<platform::workspace::RunningApplication> frontmostOf(const std::vector<Toplevel>& toplevels);
std::vector<platform::workspace::RunningApplication> runningOf(const std::vector<Toplevel>& toplevels);
std::vector<platform::workspace::WindowInfo> windowsOf(const std::vector<Toplevel>& toplevels);

}  // namespace platform::linuxdesk::wayland
