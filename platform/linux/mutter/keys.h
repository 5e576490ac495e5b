// Posting key events on GNOME through mutter's remote-desktop session (remote_desktop.h):
// the event services' createEventSource, createKeyboardEvent and post.
//
// A posted event presses or releases the key of its macOS key code with
// NotifyKeyboardKeycode (the evdev code from the key tables, keys/mac_keycodes.h), on the
// keyboard mutter gives the session, into the focused window. Its flags say which
// modifiers the key-down carries; they are pressed with NotifyKeyboardKeysym (Control_L,
// Shift_L, Alt_L), so mutter finds them on whatever key the seat's keymap has them
// (ctrl:swapcaps). Command becomes Control (GNOME's shortcut modifier) and the chord's key
// is then sent by its keysym, the letter the key types on a US keyboard, so the shortcut
// follows the seat's layout (Dvorak's v is not on QWERTY's v key). In a terminal a Command+V
// or Command+C becomes the terminal's own chord (common/terminal_chords.h): the focused
// application is the one AT-SPI names as having the active window (atspi/focus.h
// focusedProcess, asked before the post's lock, bounded by its read), known by its
// executable's file name, else by that name's desktop entry; none named leaves Control.
// A chord the terminal does not have (xterm's copy) posts nothing. The modifiers are
// released right after the key-down; the key-up releases what its key-down pressed.
//
// createEventSource starts the session (remote_desktop.h: its start makes the session's
// keyboard, so a paste's first key is never the session's first). A call mutter does not answer within kCallLimit drops the session, and with it
// every key the session holds; a key-up after a restart has nothing left to release. Modifiers
// the user is holding stay held (mutter's seat merges its keyboards' state). Without mutter,
// createEventSource answers null and post does nothing. Any thread.
#pragma once

#include <platform/events.h>

namespace platform::linuxdesk::mutter::events {

using platform::events::Event;
using platform::events::EventSource;

std::shared_ptr<EventSource> createEventSource(int stateId);
std::unique_ptr<Event> createKeyboardEvent(const EventSource* source, uint16_t keyCode, bool keyDown);
void post(int tapLocation, const Event* event);

}  // namespace platform::linuxdesk::mutter::events
