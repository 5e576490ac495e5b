// Posting through the process's virtual keyboard (see events.h).
#include "events.h"

#include <xkbcommon/xkbcommon.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/terminal_chords.h"
#include "keys/mac_keycodes.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/common/connection.h"
#include "wayland/common/workspace.h"
#include "wayland/fakeinput/fake_input.h"
#include "wayland/keyboard/seat_keymap.h"

namespace platform::linuxdesk::wayland::events {

using namespace platform::events;
namespace chords = platform::linuxdesk::chords;

namespace {

constexpr std::chrono::milliseconds kPostLimit{1000};
constexpr xkb_keycode_t kEvdevToXkb = 8;

std::optional<uint32_t> evdevKeyFor(int64_t macCode) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev)
    if (row.macCode == macCode) return row.evdevCode;
  return std::nullopt;
}

struct State {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  // The keymap text the keyboard has (the seat's, as it was at the last post).
  std::shared_ptr<const std::string> uploaded;
  // The seat's keymap the keyboard was last given.
  std::shared_ptr<const SeatKeymap> keymap;
  // The evdev key each posted key-down pressed (0 for one that was dropped), for its key-up.
  std::map<int64_t, uint32_t> pressed;
  // The same for the keys posted through KWin's fake input.
  std::map<int64_t, uint32_t> fakePressed;
  Clock::time_point epoch = Clock::now();

  void drop() {
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    keyboard = nullptr;
    manager = nullptr;
    seat = nullptr;
    uploaded.reset();
    keymap.reset();
    pressed.clear();
    connection.reset();
  }
  uint32_t now() const {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count());
  }
};

State& state() {
  static State* instance = new State;  // outlives every caller, threads at exit included
  return *instance;
}

// The keyboard, made on a connection of its own the first time and kept; false without a
// compositor that offers virtual keyboards.
bool ready(State& s, Clock::time_point deadline) {
  // Events served first: a compositor that went away shows as a broken connection here,
  // before a post is sent into it.
  if (s.connection && s.connection->ok() && s.keyboard && s.connection->dispatchReady()) return true;
  s.drop();
  s.connection = std::make_unique<Connection>(deadline);
  if (!s.connection->ok()) return false;
  const Global* seat = s.connection->find(wl_seat_interface.name);
  const Global* manager = s.connection->find(zwp_virtual_keyboard_manager_v1_interface.name);
  if (!seat || !manager) return false;
  s.seat = static_cast<wl_seat*>(s.connection->bind(*seat, &wl_seat_interface, 1));
  s.manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      s.connection->bind(*manager, &zwp_virtual_keyboard_manager_v1_interface, 1));
  if (!s.seat || !s.manager) return false;
  s.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.manager, s.seat);
  return s.keyboard != nullptr;
}

// Gives the keyboard the seat's keymap when it does not have it yet.
bool upload(State& s, const SeatKeymap& keymap) {
  if (s.uploaded && (s.uploaded == keymap.text || *s.uploaded == *keymap.text)) return true;
  const std::string& text = *keymap.text;
  const int fd = ::memfd_create("dn-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  // The text and its terminating NUL, as wl_keyboard.keymap sends a keymap.
  size_t written = 0;
  const size_t size = text.size() + 1;
  while (written < size) {
    const ssize_t n = ::write(fd, text.c_str() + written, size - written);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  zwp_virtual_keyboard_v1_keymap(s.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  ::close(fd);
  s.uploaded = keymap.text;
  return true;
}

void key(State& s, uint32_t evdevKey, bool down) {
  zwp_virtual_keyboard_v1_key(s.keyboard, s.now(), evdevKey,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// A key-down's chord: the modifiers its flags (and a terminal's own copy and paste chord)
// ask for, each on the key the seat's keymap gives it, and the key itself. The terminal's
// chord comes from the table first; a terminal the table does not name but whose desktop
// entry says it is one gets the entry's chord.
struct Chord {
  bool dropped = false;
  std::vector<KeyStroke> modifiers;
  uint32_t target = 0;
};
Chord chordFor(const SeatKeymap& keymap, int64_t macCode, uint32_t evdevKey, uint64_t flags, const std::string& appId) {
  chords::Chord chord;
  if (flags & kFlagMaskCommand) {
    const auto shortcut = chords::shortcutOf(keymap.keymap.get(), keymap.group, evdevKey + kEvdevToXkb, macCode);
    chord = chords::commandChordFor(appId, shortcut);
    const bool notInTable = !chord.shift && !chord.alt && !chord.dropped && chord.evdevKey == 0;
    if (notInTable && !appId.empty() && chords::isTerminalEntry(appId)) chord = chords::terminalEntryChord(shortcut);
  }
  Chord keys;
  if (chord.dropped) {
    keys.dropped = true;
    return keys;
  }
  chord.control |= (flags & kFlagMaskControl) != 0;
  chord.shift |= (flags & kFlagMaskShift) != 0;
  chord.alt |= (flags & kFlagMaskAlternate) != 0;
  keys.target = chord.evdevKey ? chord.evdevKey : evdevKey;
  for (const auto& [wanted, role] : {std::pair{chord.control, Modifier::Control}, std::pair{chord.shift, Modifier::Shift},
                                     std::pair{chord.alt, Modifier::Alt}}) {
    if (!wanted) continue;
    if (auto stroke = modifierKey(keymap, role)) keys.modifiers.push_back(*stroke);
  }
  return keys;
}

void postKeyDown(State& s, const SeatKeymap& keymap, int64_t macCode, uint32_t evdevKey, uint64_t flags,
                 const std::string& appId) {
  const Chord chord = chordFor(keymap, macCode, evdevKey, flags, appId);
  if (chord.dropped) {
    s.pressed[macCode] = 0;
    return;
  }
  xkb_mod_mask_t depressed = 0;
  for (const KeyStroke& m : chord.modifiers) {
    key(s, m.key - kEvdevToXkb, true);
    depressed |= m.mods;
  }
  zwp_virtual_keyboard_v1_modifiers(s.keyboard, depressed, 0, 0, keymap.group);
  key(s, chord.target, true);
  for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) key(s, it->key - kEvdevToXkb, false);
  zwp_virtual_keyboard_v1_modifiers(s.keyboard, 0, 0, 0, keymap.group);
  s.pressed[macCode] = chord.target;
}

// On KWin, which offers no virtual keyboard: the same keys through fake input
// (fakeinput/), which KWin reads in the seat's own keymap; KWin keeps the modifier state of
// the keys itself. The chord's modifiers go down just before the key and up right after it,
// in one batch.
void postThroughFakeInput(State& s, const SeatKeymap& keymap, const Event& event, uint32_t evdevKey,
                          const std::string& appId) {
  if (event.type == kEventKeyDown) {
    const Chord chord = chordFor(keymap, event.keyCode, evdevKey, event.flags, appId);
    if (chord.dropped) {
      s.fakePressed[event.keyCode] = 0;
      return;
    }
    std::vector<fakeinput::Key> keys;
    for (const KeyStroke& m : chord.modifiers) keys.push_back({m.key - kEvdevToXkb, true});
    keys.push_back({chord.target, true});
    for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it)
      keys.push_back({it->key - kEvdevToXkb, false});
    s.fakePressed[event.keyCode] = chord.target;
    fakeinput::send(keys);
    return;
  }
  uint32_t target = evdevKey;
  if (auto found = s.fakePressed.find(event.keyCode); found != s.fakePressed.end()) {
    target = found->second;
    s.fakePressed.erase(found);
  }
  if (target != 0) fakeinput::send({{target, false}});
}

}  // namespace

std::shared_ptr<EventSource> createEventSource(int /*stateId*/) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!ready(s, Clock::now() + kPostLimit)) {
    s.drop();
    // KWin: fake input instead, for a program a desktop file authorises.
    return fakeinput::available() ? std::make_shared<EventSource>() : nullptr;
  }
  return std::make_shared<EventSource>();
}

void post(int /*tapLocation*/, const Event* event) {
  if (!event || (event->type != kEventKeyDown && event->type != kEventKeyUp)) return;
  const auto evdevKey = evdevKeyFor(event->keyCode);
  if (!evdevKey) return;
  // One bound for the whole post. Asked before our lock: each has its own.
  const auto deadline = Clock::now() + kPostLimit;
  auto keymap = currentSeatKeymap(deadline);
  const bool down = event->type == kEventKeyDown;
  const std::string appId = down && (event->flags & kFlagMaskCommand) ? workspace::focusedAppId() : "";
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A compositor that does not answer (stopped) gets the keys in the keymap it has: they
  // stay queued in order.
  if (!keymap && s.connection && s.connection->ok()) keymap = s.keymap;
  if (keymap) s.keymap = keymap;
  const bool keyboard = keymap && ready(s, deadline);
  if (!keyboard && keymap && fakeinput::available()) {
    s.drop();
    postThroughFakeInput(s, *keymap, *event, *evdevKey, appId);
    return;
  }
  if (!keyboard || !upload(s, *keymap)) {
    // No keyboard to tell: a key-up has nothing of ours to release (a lost compositor took
    // our keyboard's state with it).
    if (!down) s.pressed.erase(event->keyCode);
    if (!s.connection || !s.connection->ok()) s.drop();
    return;
  }
  if (down) {
    postKeyDown(s, *keymap, event->keyCode, *evdevKey, event->flags, appId);
  } else {
    uint32_t target = *evdevKey;
    if (auto found = s.pressed.find(event->keyCode); found != s.pressed.end()) {
      target = found->second;
      s.pressed.erase(found);
    }
    if (target != 0) key(s, target, false);
  }
  // Bounded: a stopped compositor keeps the requests queued in order; a broken connection
  // is dropped, and the compositor's state for our keyboard with it.
  s.connection->roundtrip(deadline);
  if (!s.connection->ok()) s.drop();
}

}  // namespace platform::linuxdesk::wayland::events
