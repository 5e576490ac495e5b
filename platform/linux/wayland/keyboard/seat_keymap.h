// The keymap of the session's first seat, as its wl_keyboard delivers it (libxkbcommon),
// shared by the Wayland keyboard layout and by posting keys (virtualkeyboard/), whatever the
// compositor.
//
//   - currentSeatKeymap(): the keymap the seat gives its clients now, and the group its last
//     `modifiers` event named. A connection of its own binds the first wl_seat and its
//     keyboard; every call first makes one bounded roundtrip, so a new keymap (the user
//     switched layouts, or another keyboard of the seat became the active one) or group the
//     compositor sent before the call is followed. A keymap that is byte for byte the
//     one before keeps its version. Compositors send `modifiers` only to the client with
//     keyboard focus, which a library without windows never has: until one arrives the
//     group is 0.
//   - The layout's name: "de", "us(dvorak)" when xkb-data's registry (libxkbregistry)
//     knows the keymap's name of the group ("German", "English (Dvorak)"), else that name.
//   - Lookups for posting keys into that keymap: the key and levels' modifiers that type a
//     keysym, and the key of each modifier (with ctrl:swapcaps Control is the Caps Lock key).
//
// Null when there is no compositor, the seat has no keyboard (yet), or no answer within 1 s
// (a stopped compositor); after the compositor is lost the next call connects again. Any
// thread (one mutex; a call waits on the compositor for its roundtrip, 1 s at most).
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::linuxdesk::wayland {

struct SeatKeymap {
  std::shared_ptr<xkb_keymap> keymap;
  // The keymap's text as wl_keyboard delivered it (without the trailing NUL): what a
  // virtual keyboard uploads to type in the user's layout.
  std::shared_ptr<const std::string> text;
  xkb_layout_index_t group = 0;
  std::string layoutName;  // "de", "us(dvorak)", else the keymap's own name of the group
  // Differs between snapshots of different keymaps or groups; never reused in a process.
  uint64_t version = 0;
};

std::shared_ptr<const SeatKeymap> currentSeatKeymap();
// The same, waiting on the compositor until `deadline` instead of 1 s.
std::shared_ptr<const SeatKeymap> currentSeatKeymap(std::chrono::steady_clock::time_point deadline);

// A key and the modifiers (xkb's mask of the keymap) whose level types a keysym.
struct KeyStroke {
  xkb_keycode_t key = 0;  // xkb key code (evdev + 8)
  xkb_mod_mask_t mods = 0;
};
// The key that types `sym` in the snapshot's group (the lowest level first); none when no
// key of that group does.
std::optional<KeyStroke> keyForKeysym(const SeatKeymap& keymap, xkb_keysym_t sym);

enum class Modifier { Shift, Control, Alt, Super };
// The key that gives the modifier (its left keysym first: Control_L, then Control_R) and
// the modifier's mask; none when the keymap has no such key.
std::optional<KeyStroke> modifierKey(const SeatKeymap& keymap, Modifier modifier);
// The mask of a modifier by xkb's name (XKB_MOD_NAME_CTRL ...); 0 when the keymap has none.
xkb_mod_mask_t modifierMask(const SeatKeymap& keymap, const char* name);

}  // namespace platform::linuxdesk::wayland
