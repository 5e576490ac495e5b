// The keyboard layout on a Wayland session: the current input source is the seat's keymap
// (seat_keymap.h) in its group, followed as it changes (each call serves the compositor's
// events first). Its id is "xkb:<layout>" ("xkb:de", "xkb:us(dvorak)") from xkb-data's
// registry, else "xkb:" and the keymap's own name of the group; its key layout data are the
// key tables both desktops share (platform/src/keys/key_tables.h), built once per keymap
// and group, so translation, dead keys and the macOS texts of non-character keys are those
// of the X11 desktop. Null without a compositor, a seat keyboard or a keymap within 1 s.
// Any thread. The source's key tables and translation are common/keymap_source.h's.
#pragma once

#include <platform/keyboard_layout.h>

namespace platform::linuxdesk::wayland::layout {

using platform::layout::InputSource;

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource();
}  // namespace platform::linuxdesk::wayland::layout
