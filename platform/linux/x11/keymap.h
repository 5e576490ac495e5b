// The core keyboard's live keymap and modifier keys, read over a bounded connection.
//
//   - currentKeymap: the keymap (libxkbcommon-x11) and its current group on the shared
//     connection. XKB NewKeyboardNotify and MapNotify (a new keymap: setxkbmap, xmodmap)
//     and group StateNotify events are selected and handled whenever a lease ends, so the
//     next call reads the keymap again after a change. Null without an X server, the XKB
//     extension, or an answer within the lease's deadline.
//   - readModifierKeys: which X key to press for Control, Shift, Alt and Super, and which
//     modifier bit each sets, from the server's modifier map and core key mapping as they
//     are now (two round trips, read at every call, so a remapped keyboard is followed at
//     once: with ctrl:swapcaps Control is the Caps Lock key, with ctrl:swap_lalt_lctl the
//     left Alt key).
// Caller's thread, under the lease (or on a connection of the caller's own).
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"

namespace platform::linuxdesk::x11 {

struct KeymapSnapshot {
  std::shared_ptr<xkb_keymap> keymap;
  xkb_layout_index_t group = 0;
  // The group's layout from the root window's _XKB_RULES_NAMES ("de", "us(dvorak)"), else
  // the keymap's own name of the group.
  std::string layoutName;
  // Differs between snapshots of different keymaps or groups.
  uint64_t version = 0;
};

std::shared_ptr<const KeymapSnapshot> currentKeymap(Lease& lease);

struct ModifierKey {
  xcb_keycode_t key = 0;  // 0: the keyboard has none
  uint16_t mask = 0;      // the modifier bit the key sets
};

struct ModifierKeys {
  ModifierKey shift, control, alt, super;
  uint16_t numLockMask = 0;  // the modifier of Num_Lock (usually Mod2); 0 when none
  // The keys of each modifier row (Shift, Lock, Control, Mod1 to Mod5).
  std::array<std::vector<xcb_keycode_t>, 8> rows;
};

std::optional<ModifierKeys> readModifierKeys(Connection& c, Deadline deadline);

}  // namespace platform::linuxdesk::x11
