// Keys pressed and released on KWin through KDE's fake-input protocol
// (org_kde_kwin_fake_input v4, `keyboard_key` with evdev key codes), as the seat's keyboard
// would press them: KWin hands them to the focused window through the seat's own keymap,
// so the caller looks each key up in that keymap (the seat's `wl_keyboard` keymap) and
// passes its evdev code (xkb keycode - 8).
//
// KWin offers the protocol only to a program a desktop file authorises (docs/wayland.md);
// without it, or without KWin, available() is false and every call fails at once.
//
// One device for the whole process, on a connection of its own, made at the first call
// (authenticated then, as the protocol asks; KWin 5.27 does not prompt) and made again after the
// compositor went away. Every call returns once the compositor has handled the requests,
// or fails after 1 s without an answer (a stopped compositor); any thread, one at a time
// (a mutex). Keys this process pressed and has not released are tracked: releaseAll()
// lets them go, and a key pressed again while held is released first.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::linuxdesk::wayland::fakeinput {

inline constexpr const char* kInterface = "org_kde_kwin_fake_input";

// True when the compositor offers this process fake input (connects if needed).
bool available();

struct Key {
  uint32_t evdevCode;
  bool pressed;
};
// Sends the keys in order, in one batch, and waits until the compositor has them. False
// when fake input is not there or the compositor did not answer in time (then the keys
// may or may not have arrived: the ones pressed stay tracked as held).
bool send(const std::vector<Key>& keys);

// Releases every key this process holds down through fake input.
bool releaseAll();

// The evdev codes this process holds down (for tests).
std::vector<uint32_t> held();

}  // namespace platform::linuxdesk::wayland::fakeinput
