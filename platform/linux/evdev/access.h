// The kernel's input devices as the keyboard monitor's mechanism: whether this process
// may use them, and which monitor the session gets.
//
// Reading keys needs every keyboard's /dev/input/event* node (the `input` group on
// Debian, Fedora and Arch, or a udev rule that gives the user the nodes); re-emitting the
// keys that pass needs /dev/uinput (root alone by default: a udev rule gives it to the
// `input` group). Nothing here asks for more rights or changes a node: it opens and
// closes, and says what is missing and how a user or a package grants it (docs/wayland.md,
// "The keyboard monitor through the kernel's input devices").
//
// The monitor of a session, chosen once, at the first call:
//   DN_KEYBOARD_MONITOR=evdev   the kernel's input devices, on any session (tests; X11
//                               users who want it);
//   DN_KEYBOARD_MONITOR=x11     the X11 tap (an X11 session only; on Wayland it names
//                               nothing and counts as unset);
//   otherwise                   X11's tap on an X11 session (it needs no permission), the
//                               kernel's input devices on a Wayland session.
// Another value counts as unset, with one line on standard error.
#pragma once

#include <string>

namespace platform::linuxdesk::evdev {

// What this process may do with the input devices, found by opening them now.
struct Access {
  bool readable = false;     // every event node that exists opened for reading (or none exists)
  bool writable = false;     // /dev/uinput opened for writing
  std::string missing;       // what is missing, for the capability report; empty when both are there
  std::string remedy;        // how to grant it
};
Access probe();

enum class Monitor { X11, Evdev };
// The session's monitor by the rule above, on given values (null for unset). Pure.
Monitor decide(const char* override, bool waylandSession, bool* unknownOverride);
// The process's choice (thread-safe; read once).
Monitor monitor();

}  // namespace platform::linuxdesk::evdev
