// Whether the compositor's first seat has a keyboard, as its clients see it: mutter gives
// the seat one only once a remote-desktop session has started its virtual keyboard, and a
// key sent before clients heard of it is lost. Not installed.
#pragma once

#include <chrono>

namespace platform::linuxdesk::mutter {

// Waits (at most `limit`) until the first wl_seat announces the keyboard capability, on a
// Wayland connection of its own; false without a compositor or when it never does.
bool waitForSeatKeyboard(std::chrono::milliseconds limit);
// Waits (at most `limit`) until the first wl_seat has no keyboard: after a session ended,
// until mutter has taken its keyboard away (with no other keyboard on the seat). False
// when a keyboard stays (the user's own, another session's).
bool waitForNoSeatKeyboard(std::chrono::milliseconds limit);

}  // namespace platform::linuxdesk::mutter
