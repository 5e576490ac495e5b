// Which mechanisms a Wayland session's compositor takes, chosen once, at the first call:
// GNOME's mutter (its org.gnome.Mutter.RemoteDesktop interface, mutter/) when
// XDG_CURRENT_DESKTOP names GNOME (one of its colon-separated names), or when the
// compositor offers no data-control protocol and that interface is on the session bus;
// otherwise the Wayland protocols (wayland/). Asks the compositor and the bus at most
// twice kChoiceLimit, once per process.
#pragma once

#include <chrono>

namespace platform::linuxdesk::session {

inline constexpr std::chrono::milliseconds kChoiceLimit{1000};

// The rule above on given facts. Pure.
bool choosesMutter(const char* currentDesktop, bool dataControl, bool remoteDesktop);

// The process's choice on a Wayland session (thread-safe; false on X11).
bool throughMutter();
// What decided it, for the capability report: "XDG_CURRENT_DESKTOP", "the session bus" or
// null when mutter is not used.
const char* mutterDecidedBy();

}  // namespace platform::linuxdesk::session
