// Which keys a posted Command shortcut becomes in the focused window: the desktop's
// shortcut modifier is Control, but terminals keep Control+C and Control+V for the program
// running in them and take copy and paste on other chords. Keyed by the window's WM_CLASS
// class (compared without case); see docs/linux.md for the table.
#pragma once

#include <cstdint>
#include <string>

namespace platform::linuxdesk::x11 {

// A chord in X terms: modifier keys by evdev code and the key itself.
struct Chord {
  bool control = false, shift = false, alt = false;
  // The evdev key; 0 keeps the posted key.
  uint16_t evdevKey = 0;
  // True when the window has no chord for this and nothing is posted.
  bool dropped = false;
};

enum class Shortcut { Paste, Copy, Other };

// The chord for a Command shortcut in a window of class `wmClass`.
Chord commandChordFor(const std::string& wmClass, Shortcut shortcut);

}  // namespace platform::linuxdesk::x11
