// The key tables both desktops translate with: macOS virtual key codes to evdev codes
// (mac_keycodes.h, X keycode = evdev + 8), and the text every macOS key types in one group
// of any xkb keymap, built into immutable tables (the simulated desktop's layouts from
// xkb-data, the X11 backend's from the server's live keymap), with UCKeyTranslate's dead
// keys and the macOS texts of non-character keys, so both desktops type alike. Not
// installed.
#pragma once

#include <platform/keyboard_layout.h>

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>

#include "mac_keycodes.h"

namespace platform::keys {

// Keys 0..127 are the codes the virtual-key table covers; higher codes type nothing.
inline constexpr int kTableKeys = 128;
// Modifier combinations precomputed per layout: bit 0 Shift, bit 1 Caps Lock, bit 2 Option.
inline constexpr int kCombos = 8;

// UCKeyTranslate-style modifier state: (event modifiers >> 8) & 0xFF.
inline constexpr uint32_t kModShift = 0x02;
inline constexpr uint32_t kModAlphaLock = 0x04;
inline constexpr uint32_t kModOption = 0x08;
inline constexpr uint32_t kModRightShift = 0x20;
inline constexpr uint32_t kModRightOption = 0x40;

// What one key types in one modifier combination.
struct KeyText {
  char16_t units[4] = {};
  uint8_t length = 0;
  uint8_t dead = 0;  // index into the dead-key table, 0 for a key that is not dead
};

// Compiled key-to-text tables of one xkb layout; immutable once built.
class CompiledLayout final : public platform::layout::KeyLayoutData {
 public:
  KeyText keys[kCombos][kTableKeys];
};

// The tables of one group (layout index) of `keymap`. Takes 1 to 5 ms.
std::shared_ptr<CompiledLayout> buildTables(xkb_keymap* keymap, xkb_layout_index_t group = 0);
// The same, as the interface's key layout data; null for a null keymap.
std::shared_ptr<const platform::layout::KeyLayoutData> keyLayoutDataFor(xkb_keymap* keymap, xkb_layout_index_t group);

// UCKeyTranslate over tables of this file (kParamErr for other key layout data).
decltype(::platform::layout::keyTranslate) keyTranslate;
decltype(::platform::layout::keyboardType) keyboardType;

}  // namespace platform::keys
