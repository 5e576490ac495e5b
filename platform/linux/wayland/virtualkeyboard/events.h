// Posting key events on a wlroots compositor (sway, Hyprland) through one
// zwp_virtual_keyboard_v1 for the whole process (the event services' createEventSource and
// post; createKeyboardEvent is the X11 backend's, which builds the event alone).
//
// The keyboard is made once, on a connection of its own, and never destroyed while the
// compositor lives: sway leaves its seat without a keymap for other clients once a virtual
// keyboard goes away. Its keymap is the seat's own, byte for byte as wl_keyboard delivered
// it (keyboard/seat_keymap.h), uploaded again before the next post whenever the seat's
// keymap changes, so every key, the paste key and every modifier are those of the layout
// the user types with. A posted event presses or releases the evdev key of its macOS key
// code (the positions' table).
// Its flags say exactly which modifiers the key-down carries: Command becomes Control (the
// desktop's shortcut modifier; for copy and paste in a terminal the terminal's own chord,
// common/terminal_chords.h by the focused toplevel's app id, foreigntoplevel/toplevels.h,
// else by that app id's desktop entry when it is a TerminalEmulator;
// chosen by the key asked for, as on X11), Control, Shift and Option (Alt) stay
// themselves. Each modifier is pressed on the key the seat's keymap gives it
// (with ctrl:swapcaps Control is the Caps Lock key), and the keyboard's modifier state is
// sent with `modifiers`: the chord's modifiers just before the key-down, none right after it
// (in the same batch). Keys of the user's own keyboard are another keyboard's state: the
// seat gives its clients ours while our keyboard is the one typing, so they never add to
// the chord. A key-up releases what its key-down pressed.
// post returns once the compositor has handled the requests, or after 1 s, the seat keymap's
// roundtrip included (a Command chord asks the window list too: 1 s more). A stopped
// compositor gets the keys in the keymap it last gave: the requests stay queued, in order, so
// the releases follow the presses. A
// connection that broke is dropped: the compositor's state for the keyboard dies with it
// (no key stays held, no modifier state is kept), and the next post makes a new keyboard.
// On KWin, which offers no virtual keyboard, the same keys (the chord's modifiers, the key,
// the modifiers released, looked up in the seat's keymap alike) go through KDE's fake input
// (fakeinput/fake_input.h) when KWin offers it to this program (docs/wayland.md: the desktop
// file a host installs); KWin reads them in the seat's keymap and keeps the modifier state.
// Without a compositor that offers zwp_virtual_keyboard_manager_v1 or fake input, or without
// a seat keymap, createEventSource answers null and post does nothing. Any thread (one mutex).
#pragma once

#include <platform/events.h>

namespace platform::linuxdesk::wayland::events {

using platform::events::Event;
using platform::events::EventSource;

std::shared_ptr<EventSource> createEventSource(int stateId);
void post(int tapLocation, const Event* event);

}  // namespace platform::linuxdesk::wayland::events
