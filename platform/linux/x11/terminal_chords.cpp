// The terminal table (see terminal_chords.h).
#include "terminal_chords.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace platform::linuxdesk::x11 {

namespace {

constexpr uint16_t kEvdevInsert = 110;

struct Terminal {
  std::string_view wmClass;  // lower case
  Chord paste, copy;
};

constexpr Chord kControlShift{.control = true, .shift = true};
constexpr Chord kControlAlt{.control = true, .alt = true};

// VTE terminals, konsole, kitty and alacritty copy and paste on Control+Shift+C/V.
// rxvt-unicode (9.20 and later) on Control+Meta+C/V. xterm pastes on Shift+Insert (what it
// pastes follows its selectToClipboard resource: CLIPBOARD when true, PRIMARY by default)
// and has no copy key: it copies on selection, and Control+Shift+C would reach the program
// as an interrupt, so a copy posts nothing.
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
    Terminal{"urxvt", kControlAlt, kControlAlt},
    Terminal{"rxvt", kControlAlt, kControlAlt},
    Terminal{"xterm", Chord{.shift = true, .evdevKey = kEvdevInsert}, Chord{.dropped = true}},
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

Chord commandChordFor(const std::string& wmClass, Shortcut shortcut) {
  if (shortcut != Shortcut::Other) {
    const std::string name = lower(wmClass);
    for (const Terminal& terminal : kTerminals) {
      if (terminal.wmClass == name) return shortcut == Shortcut::Paste ? terminal.paste : terminal.copy;
    }
  }
  return Chord{.control = true};
}

}  // namespace platform::linuxdesk::x11
