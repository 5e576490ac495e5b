// The key-to-text tables the simulated layouts translate with, built from any xkb keymap:
// the real X11 backend builds them from the server's live keymap and translates through
// this backend's keyTranslate, so both desktops type alike. Not installed.
#pragma once

#include <platform/keyboard_layout.h>

#include <xkbcommon/xkbcommon.h>

namespace platform::simulated::layout {

// Tables of one group (layout index) of `keymap`; null for a null keymap. Takes 1 to 5 ms.
std::shared_ptr<const platform::layout::KeyLayoutData> keyLayoutDataFor(xkb_keymap* keymap, xkb_layout_index_t group);

decltype(::platform::layout::keyTranslate) keyTranslate;
decltype(::platform::layout::keyboardType) keyboardType;

}  // namespace platform::simulated::layout
