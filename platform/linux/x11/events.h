// Posting key events on an X11 desktop through XTest (the event services' createEventSource,
// createKeyboardEvent and post).
//
// A posted event presses or releases the X key of its macOS key code (the evdev table;
// X keycode = evdev code + 8) on the shared bounded connection (connection.h), into the
// window that has the focus.
// Its flags say exactly which modifiers the key-down carries: Command becomes Control (the
// desktop's shortcut modifier; for copy and paste in a terminal, the terminal's own chord,
// terminal_chords.h by WM_CLASS, else terminal_entry.h by the application's desktop entry;
// chosen by the key asked for: the letter it types in the live group, else in the keymap's
// first group with a Latin letter on it, else the letter of its position), Control, Shift
// and Option (Alt) stay themselves. Each modifier is pressed on the key the modifier map
// and key mapping give it at the moment of the post (keymap.h), so remapped keyboards
// (ctrl:swapcaps, ctrl:swap_lalt_lctl) are followed. Modifier keys the
// user is holding are released just before the key-down and pressed again right after it,
// in the same batch of requests, each on the keyboard device that holds it (the server
// ignores a release from a device that never pressed the key), so they neither add to the
// chord nor end the user's hold.
// A key-up releases whatever its key-down pressed, written before any wait of its post. A
// post whose round trip does not come back in time (the server stopped answering, or the
// connection broke) writes the releases of its keys on the same connection right after its
// presses, so a server that continues
// carries out both, in order (a key-down caught by a stop is pressed and released, not
// held); its keys are also suspect for 30 s: every post first releases the suspects it finds
// down on the XTest keyboard that no posted key-down holds, so no key of ours is left held.
// Keys other XTest clients hold are left alone. Without an X server, createEventSource
// answers null and post does nothing. post returns once the server has the requests, or
// after 1 s without an answer (a stopped server); any thread.
#pragma once

#include <platform/events.h>

namespace platform::linuxdesk::events {

using platform::events::Event;
using platform::events::EventSource;

std::shared_ptr<EventSource> createEventSource(int stateId);
std::unique_ptr<Event> createKeyboardEvent(const EventSource* source, uint16_t keyCode, bool keyDown);
void post(int tapLocation, const Event* event);

}  // namespace platform::linuxdesk::events
