// Posting through mutter's remote-desktop session (see keys.h).
#include "keys.h"

#include "atspi/focus.h"
#include "common/desktop_entries.h"
#include "common/terminal_chords.h"
#include "keys/mac_keycodes.h"
#include "remote_desktop.h"

#include <xkbcommon/xkbcommon.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::linuxdesk::mutter::events {

using namespace platform::events;
namespace chords = platform::linuxdesk::chords;

namespace {

constexpr uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9;  // X keysyms

std::optional<uint32_t> evdevFor(int64_t macCode) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev)
    if (row.macCode == macCode) return row.evdevCode;
  return std::nullopt;
}

// The keysym evdev key `code` gives on a US keyboard at its first level (0: none).
uint32_t usKeysym(uint32_t code) {
  static xkb_keymap* keymap = [] {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return static_cast<xkb_keymap*>(nullptr);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* map = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    return map;
  }();
  if (!keymap) return 0;
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(keymap, code + 8, 0, 0, &syms);
  return n == 1 ? syms[0] : 0;
}

// The name the terminal table knows the focused application by: the file name of its
// process's executable, the process AT-SPI names as the one with the active window (mutter
// offers no window list). Empty when none is known.
std::string focusedName() {
  const auto pid = platform::linuxdesk::ax::focusedProcess();
  if (!pid || *pid <= 0) return {};
  const auto executable = platform::linuxdesk::desktop::executableOf(static_cast<uint32_t>(*pid));
  return executable ? std::filesystem::path(*executable).filename().string() : std::string();
}

// The keys a key-down with `flags` becomes: a Command shortcut the focused application's
// own chord (the terminal table by its executable's name, else a terminal by that name's
// desktop entry; Control when nothing names it), the other modifiers added.
chords::Chord chordFor(int64_t macCode, uint32_t evdev, uint64_t flags) {
  chords::Chord chord;
  if (flags & kFlagMaskCommand) {
    // The letter the key types on a US keyboard, as the chord's key is sent by that keysym.
    const auto shortcut = chords::shortcutOf(nullptr, 0, evdev + 8, macCode);
    const std::string name = shortcut == chords::Shortcut::Other ? std::string() : focusedName();
    chord = chords::commandChordFor(name, shortcut);
    const bool notInTable = !chord.shift && !chord.alt && !chord.dropped && chord.evdevKey == 0;
    if (notInTable && !name.empty()) {
      const auto entry = platform::linuxdesk::desktop::byAppId(name);
      if (entry && chords::isTerminalEntry(entry->id)) chord = chords::terminalEntryChord(shortcut);
    }
  }
  chord.control |= (flags & kFlagMaskControl) != 0;
  chord.shift |= (flags & kFlagMaskShift) != 0;
  chord.alt |= (flags & kFlagMaskAlternate) != 0;
  return chord;
}

// What a key-down pressed, for its key-up: the key (by keysym or keycode) in one session;
// code 0 when nothing was (a chord the window does not have).
struct Pressed {
  uint64_t session;
  bool bySym;
  uint32_t code;
};
std::mutex pressedMutex;
std::map<int64_t, Pressed>& pressed() {
  static std::map<int64_t, Pressed> keys;
  return keys;
}

void keyDown(RemoteDesktop& desktop, int64_t macCode, uint32_t evdev, uint64_t flags, const chords::Chord& chord) {
  const uint64_t session = desktop.sessionNumber();
  if (session == 0) return;
  if (chord.dropped) {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = Pressed{session, false, 0};
    return;
  }
  const bool command = (flags & kFlagMaskCommand) != 0;
  if (chord.evdevKey) evdev = chord.evdevKey;
  const uint32_t sym = command ? usKeysym(evdev) : 0;
  std::vector<uint32_t> modifiers;
  if (chord.control) modifiers.push_back(kControlL);
  if (chord.shift) modifiers.push_back(kShiftL);
  if (chord.alt) modifiers.push_back(kAltL);
  bool ok = true;
  std::size_t down = 0;
  for (; down < modifiers.size() && ok; ++down) ok = desktop.keysym(modifiers[down], true);
  if (ok) ok = sym ? desktop.keysym(sym, true) : desktop.keycode(evdev, true);
  if (ok) {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = Pressed{session, sym != 0, sym ? sym : evdev};
  }
  // Released whatever happened: a failure has dropped the session, and its keys with it.
  while (down-- > 0)
    if (ok) desktop.keysym(modifiers[down], false);
}

void keyUp(RemoteDesktop& desktop, int64_t macCode, uint32_t evdev) {
  std::optional<Pressed> was;
  {
    std::lock_guard lock(pressedMutex);
    if (auto it = pressed().find(macCode); it != pressed().end()) {
      was = it->second;
      pressed().erase(it);
    }
  }
  if (!was) {
    desktop.keycode(evdev, false);
    return;
  }
  // A session that ended took its keys with it; the new one never had this one.
  if (was->session != desktop.sessionNumber() || was->code == 0) return;
  if (was->bySym) desktop.keysym(was->code, false);
  else desktop.keycode(was->code, false);
}

}  // namespace

std::shared_ptr<EventSource> createEventSource(int /*stateId*/) {
  if (!RemoteDesktop::instance().ready()) return nullptr;
  return std::make_shared<EventSource>();
}

std::unique_ptr<Event> createKeyboardEvent(const EventSource* source, uint16_t keyCode, bool keyDown) {
  auto event = std::make_unique<Event>();
  event->type = keyDown ? kEventKeyDown : kEventKeyUp;
  event->keyCode = keyCode;
  event->sourceUserData = source ? source->userData : 0;
  event->synthetic = true;
  return event;
}

void post(int /*tapLocation*/, const Event* event) {
  if (!event || (event->type != kEventKeyDown && event->type != kEventKeyUp)) return;
  const auto evdev = evdevFor(event->keyCode);
  if (!evdev) return;
  // The focused application is asked first, outside every lock of the post (its reads are
  // bounded); not knowing it leaves the desktop's Control chord.
  const bool down = event->type == kEventKeyDown;
  const chords::Chord chord = down ? chordFor(event->keyCode, *evdev, event->flags) : chords::Chord{};
  RemoteDesktop& desktop = RemoteDesktop::instance();
  if (!desktop.ready()) return;
  if (down) keyDown(desktop, event->keyCode, *evdev, event->flags, chord);
  else keyUp(desktop, event->keyCode, *evdev);
}

}  // namespace platform::linuxdesk::mutter::events
