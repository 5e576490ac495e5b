// The workspace on a Wayland session: the frontmost application, the running applications
// and the window list from the first window-list mechanism the compositor offers this
// process (KWin's plasma window management, plasmawindows/; wlr foreign-toplevel,
// foreigntoplevel/), made into the workspace's answers by toplevel.h. A compositor that
// offers none gives the answers of no window server (none, empty, none). Caller's thread;
// each call is bounded as its mechanism says (1 s).
#pragma once

#include "toplevel.h"

namespace platform::linuxdesk::wayland::workspace {

Toplevels toplevels();
// The activated toplevel's app id (the terminal chords' key); empty without one.
std::string focusedAppId();

std::optional<platform::workspace::RunningApplication> frontmostApplication();
std::vector<platform::workspace::RunningApplication> runningApplications();
std::optional<std::vector<platform::workspace::WindowInfo>> copyOnScreenWindowInfo();

}  // namespace platform::linuxdesk::wayland::workspace
