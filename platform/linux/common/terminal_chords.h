// Which keys a posted Command shortcut becomes in the focused window: the desktop's
// shortcut modifier is Control, but terminals keep Control+C and Control+V for the program
// running in them and take copy and paste on other chords. Keyed by the window's WM_CLASS
// class on X11 and by its app id on Wayland (compared without case); see docs/linux.md for
// the table; on GNOME by the file name of the focused application's executable. Shared by
// the posting mechanisms of both sessions (x11/, wayland/virtualkeyboard/, mutter/).
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string>

namespace platform::linuxdesk::chords {

// A chord: which modifiers and the key itself.
struct Chord {
  bool control = false, shift = false, alt = false;
  // The evdev key; 0 keeps the posted key.
  uint16_t evdevKey = 0;
  // True when the window has no chord for this and nothing is posted.
  bool dropped = false;
};

enum class Shortcut { Paste, Copy, Other };

// The chord for a Command shortcut in a window of WM_CLASS class or app id `name`.
Chord commandChordFor(const std::string& name, Shortcut shortcut);

// True when the installed desktop entry `desktopFileId` (without ".desktop") lists
// TerminalEmulator among its Categories (the freedesktop menu specification's category for
// them): a terminal the table does not name. Reads local files only (GIO); caller's thread.
bool isTerminalEntry(const std::string& desktopFileId);

// The chord for a Command shortcut in a terminal known by its entry alone (the chords most
// terminals share, Control+Shift+V and Control+Shift+C); Other keeps the desktop's Control.
Chord terminalEntryChord(Shortcut shortcut);

// The shortcut a key stands for (by the letter it types in `group` of `keymap`; on a group
// without Latin letters, such as Cyrillic or Greek, the letter of the first group that has
// one on that key, as toolkits match shortcuts across groups; with no Latin group at all
// the letter of the key's position, macOS key code `macCode`, as macOS keeps Command
// shortcuts on the US positions). `keymap` may be null (the position decides).
Shortcut shortcutOf(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keycode_t key, int64_t macCode);

}  // namespace platform::linuxdesk::chords
