// Which display mechanisms the process uses on the real Linux desktop, chosen once, at
// the first call, from its session:
//   DN_DISPLAY=x11 or DN_DISPLAY=wayland   that kind, whatever the session says (for tests,
//                                          and for sessions that report themselves wrongly);
//   otherwise WAYLAND_DISPLAY set and not empty, or XDG_SESSION_TYPE=wayland: Wayland;
//   otherwise X11 (today's mechanisms: XTest, XInput 2, the CLIPBOARD selection, EWMH).
// Any other value of DN_DISPLAY counts as unset (with one line on standard error). The
// variables are read once; later changes have no effect. On a Wayland session no X11
// mechanism is used, not even through XWayland: an X11 client there sees keys only while an
// X11 window has focus, reaches only X11 windows and does not see native Wayland windows.
#pragma once

namespace platform::linuxdesk::session {

enum class Kind { X11, Wayland };

// What decided the kind, for the capability report: "DN_DISPLAY", "WAYLAND_DISPLAY",
// "XDG_SESSION_TYPE" or "default".
struct Choice {
  Kind kind;
  const char* decidedBy;
  bool unknownOverride;  // DN_DISPLAY held a value that names no kind
};

// The rule above on given values (null for an unset variable). Pure.
Choice decide(const char* dnDisplay, const char* waylandDisplay, const char* sessionType);

// The process's choice, made at the first call from the environment (thread-safe).
const Choice& current();
inline bool isWayland() { return current().kind == Kind::Wayland; }

const char* name(Kind kind);  // "x11" or "wayland"

}  // namespace platform::linuxdesk::session
