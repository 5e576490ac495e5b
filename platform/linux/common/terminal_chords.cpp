// The terminal table (see terminal_chords.h).
#include "terminal_chords.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace platform::linuxdesk::chords {

namespace {

constexpr uint16_t kEvdevInsert = 110;

struct Terminal {
  std::string_view name;  // WM_CLASS class or Wayland app id, lower case
  Chord paste, copy;
};

constexpr Chord kControlShift{.control = true, .shift = true};
constexpr Chord kControlAlt{.control = true, .alt = true};

// VTE terminals, konsole, kitty and alacritty copy and paste on Control+Shift+C/V.
// rxvt-unicode (9.20 and later) on Control+Meta+C/V. xterm pastes on Shift+Insert (what it
// pastes follows its selectToClipboard resource: CLIPBOARD when true, PRIMARY by default)
// and has no copy key: it copies on selection, and Control+Shift+C would reach the program
// as an interrupt, so a copy posts nothing. Wayland app ids where they differ from the
// WM_CLASS: org.gnome.Terminal, org.gnome.Console (kgx), org.kde.konsole, footclient.
constexpr std::array kTerminals{
    Terminal{"gnome-terminal", kControlShift, kControlShift},
    Terminal{"gnome-terminal-server", kControlShift, kControlShift},
    Terminal{"tilix", kControlShift, kControlShift},
    Terminal{"terminator", kControlShift, kControlShift},
    Terminal{"xfce4-terminal", kControlShift, kControlShift},
    Terminal{"lxterminal", kControlShift, kControlShift},
    Terminal{"mate-terminal", kControlShift, kControlShift},
    Terminal{"guake", kControlShift, kControlShift},
    Terminal{"terminology", kControlShift, kControlShift},
    Terminal{"konsole", kControlShift, kControlShift},
    Terminal{"kitty", kControlShift, kControlShift},
    Terminal{"alacritty", kControlShift, kControlShift},
    Terminal{"wezterm", kControlShift, kControlShift},
    Terminal{"foot", kControlShift, kControlShift},
    Terminal{"footclient", kControlShift, kControlShift},
    Terminal{"org.gnome.terminal", kControlShift, kControlShift},
    Terminal{"org.gnome.console", kControlShift, kControlShift},
    Terminal{"kgx", kControlShift, kControlShift},
    Terminal{"org.kde.konsole", kControlShift, kControlShift},
    Terminal{"org.wezfurlong.wezterm", kControlShift, kControlShift},
    Terminal{"urxvt", kControlAlt, kControlAlt},
    Terminal{"rxvt", kControlAlt, kControlAlt},
    Terminal{"xterm", Chord{.shift = true, .evdevKey = kEvdevInsert}, Chord{.dropped = true}},
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

Chord commandChordFor(const std::string& windowName, Shortcut shortcut) {
  if (shortcut != Shortcut::Other) {
    const std::string name = lower(windowName);
    for (const Terminal& terminal : kTerminals) {
      if (terminal.name == name) return shortcut == Shortcut::Paste ? terminal.paste : terminal.copy;
    }
  }
  return Chord{.control = true};
}

Shortcut shortcutOf(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keycode_t key, int64_t macCode) {
  constexpr int64_t kMacV = 9, kMacC = 8;
  auto letterIn = [&](xkb_layout_index_t g) -> xkb_keysym_t {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, g, 0, &syms) < 1) return XKB_KEY_NoSymbol;
    const xkb_keysym_t sym = xkb_keysym_to_lower(syms[0]);
    return sym >= XKB_KEY_a && sym <= XKB_KEY_z ? sym : XKB_KEY_NoSymbol;
  };
  xkb_keysym_t letter = XKB_KEY_NoSymbol;
  if (keymap) {
    letter = letterIn(group);
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, key);
    for (xkb_layout_index_t g = 0; letter == XKB_KEY_NoSymbol && g < groups; ++g) letter = letterIn(g);
  }
  if (letter == XKB_KEY_NoSymbol) letter = macCode == kMacV ? XKB_KEY_v : macCode == kMacC ? XKB_KEY_c : 0;
  if (letter == XKB_KEY_v) return Shortcut::Paste;
  if (letter == XKB_KEY_c) return Shortcut::Copy;
  return Shortcut::Other;
}

}  // namespace platform::linuxdesk::chords
