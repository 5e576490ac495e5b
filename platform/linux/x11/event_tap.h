// Keyboard event taps on an X11 desktop.
//
// Observing: XInput2 raw key events (XI_RawKeyPress/Release) on the root window of a
// bounded XCB connection of the tap's own (connection.h), read by one thread of the tap. Each key maps to its macOS
// key code through the evdev table (X keycode = evdev code + 8; keys outside the table
// are not reported); modifier keys arrive as flags-changed events and every event carries
// the device-independent flags of the modifiers held (Super is Command, Caps Lock toggles
// Alpha Shift, Fn as the table maps it). Events reach the callback through the tap's
// run-loop source on the loop that holds it, in order.
//
// Swallowing: X11 delivers a key to its window before any other client can object, so the
// tap holds back only the keys of its swallow candidates (tapSetSwallowCandidates): each
// non-modifier key of a chord gets a synchronous passive grab (GrabKey, keyboard mode Sync)
// with the chord's modifiers (Command Mod4, Shift, Control, Option Mod1), in all four Caps
// Lock and Num Lock variants. A grabbed key freezes the keyboard until the callback's
// verdict: passed, the key is replayed to the focused window (AllowEvents
// ReplayKeyboard); swallowed, it is consumed (AsyncKeyboard). Every other key is observed
// only and reaches its window whatever the callback answers. Chords of modifiers alone,
// or holding Caps Lock or Fn, are observed only.
//
// Timeout: a grabbed key without a verdict after kVerdictTimeoutSeconds (the host stopped
// serving the loop) is replayed, the tap disables itself and its callback receives the
// timeout notice (kEventTapDisabledByTimeout).
//
// A chord another client already grabs (a desktop's input-source switch on Super+Space, a
// hotkey daemon) cannot be grabbed too: that chord alone is observed only (its raw events
// still arrive and are reported; the key goes to the other client), every other chord is
// grabbed and swallowed as usual, and tapSetSwallowCandidates still answers true, so the
// tap starts (a window server that sees every key first would have swallowed it).
// chordsHeldElsewhere names such chords; X11 does not tell which client holds a grab. The
// grabs are made by the tap's thread; tapSetSwallowCandidates waits for them at most 1 s
// and answers false only when the server does not answer (or the tap is gone). Disabling
// or invalidating the tap while a key is frozen replays it; invalidation also removes the
// grabs and ends the thread. Without an X server, one that does not answer within 1 s, or
// XInput 2.2, tapCreate answers null.
#pragma once

#include <platform/events.h>

namespace platform::linuxdesk::events {

using platform::events::EventTap;
using platform::events::TapCallback;

inline constexpr double kVerdictTimeoutSeconds = 1.0;

std::shared_ptr<EventTap> tapCreate(int location, int placement, int options, uint64_t eventsOfInterest,
                                    TapCallback callback, void* userInfo);
void tapEnable(EventTap& tap, bool enable);
bool tapIsEnabled(const EventTap& tap);
std::shared_ptr<platform::RunLoopSource> createRunLoopSource(EventTap& tap, int order);
void invalidate(EventTap& tap);
bool tapSetSwallowCandidates(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords);
// Of `chords` (the latest candidates, in the same order), those another client holds.
std::vector<std::vector<uint16_t>> chordsHeldElsewhere(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords);

}  // namespace platform::linuxdesk::events
