// The keyboard layout from the X server's live keymap (keymap.h, on the shared bounded
// connection): the current input source is the core keyboard's keymap in its current
// group, and follows both as they change (XKB NewKeyboardNotify, MapNotify and group
// StateNotify events, read without blocking at each call). Its id is "xkb:<layout>" or "xkb:<layout>(<variant>)" from the
// root window's _XKB_RULES_NAMES for that group ("xkb:de", "xkb:us(dvorak)"), else the
// keymap's name of the group. Its key layout data are the key tables both desktops share
// (platform/src/keys/key_tables.h, through common/keymap_source.h), built from that keymap (one build per change, 1 to
// 5 ms), so translation, dead keys and the macOS texts of non-character keys behave alike
// on both desktops. Null without an X
// server, the XKB extension or an answer within 1 s; after the server is lost the next call
// connects again. Any thread (the shared connection's lease; the calls never wait on the
// server except after a change).
#pragma once

#include <platform/keyboard_layout.h>

namespace platform::linuxdesk::layout {

using platform::layout::InputSource;

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource();

}  // namespace platform::linuxdesk::layout
