// XTest posting (see events.h).
#include "events.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <vector>

#include "connection.h"
#include "mac_keycodes.h"
#include "terminal_chords.h"
#include "terminal_entry.h"

namespace platform::linuxdesk::events {

using namespace platform::events;
namespace x11 = platform::linuxdesk::x11;

namespace {

constexpr unsigned kEvdevToX = 8;
constexpr KeyCode kControlL = 29 + kEvdevToX, kShiftL = 42 + kEvdevToX, kAltL = 56 + kEvdevToX;

std::optional<KeyCode> xKeyFor(int64_t macCode) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev) {
    if (row.macCode == macCode) return static_cast<KeyCode>(row.evdevCode + kEvdevToX);
  }
  return std::nullopt;
}

// Modifier keys down right now (Shift, Control, Mod1, Mod3 to Mod5: the locks Caps Lock
// and Num Lock on Lock and Mod2 are left alone).
std::vector<KeyCode> heldModifierKeys(Display* display) {
  std::vector<KeyCode> held;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return held;
  for (int modifier : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod3MapIndex, Mod4MapIndex, Mod5MapIndex}) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
      if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) held.push_back(code);
    }
  }
  XFreeModifiermap(map);
  return held;
}

// Copy, paste or another shortcut: what the key types in the live layout, unmodified.
x11::Shortcut shortcutOf(Display* display, KeyCode key) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  const KeySym sym = XkbKeycodeToKeysym(display, key, state.group, 0);
  if (sym == XK_v) return x11::Shortcut::Paste;
  if (sym == XK_c) return x11::Shortcut::Copy;
  return x11::Shortcut::Other;
}

std::string focusedWindowClass(Display* display) {
  if (auto window = x11::activeWindow(display)) {
    if (auto names = x11::wmClass(display, *window)) return names->second;
  }
  return {};
}

void fake(Display* display, KeyCode key, bool down) { XTestFakeKeyEvent(display, key, down ? True : False, 0); }

// The X key each posted key-down pressed (0 for one that was dropped), for its key-up.
std::mutex pressedMutex;
std::map<int64_t, KeyCode>& pressed() {
  static std::map<int64_t, KeyCode> keys;
  return keys;
}

// `terminalByEntry`: the frontmost application is a terminal by its desktop entry; the
// table's chord comes first, and a terminal the table does not name gets the entry's chord.
void postKeyDown(Display* display, int64_t macCode, KeyCode key, uint64_t flags, bool terminalByEntry) {
  x11::Chord chord;
  if (flags & kFlagMaskCommand) {
    const x11::Shortcut shortcut = shortcutOf(display, key);
    chord = x11::commandChordFor(focusedWindowClass(display), shortcut);
    const bool notInTable = !chord.shift && !chord.alt && !chord.dropped && chord.evdevKey == 0;
    if (terminalByEntry && notInTable) chord = x11::terminalEntryChord(shortcut);
  }
  if (chord.dropped) {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = 0;
    return;
  }
  chord.control |= (flags & kFlagMaskControl) != 0;
  chord.shift |= (flags & kFlagMaskShift) != 0;
  chord.alt |= (flags & kFlagMaskAlternate) != 0;
  const KeyCode target = chord.evdevKey ? static_cast<KeyCode>(chord.evdevKey + kEvdevToX) : key;
  std::vector<KeyCode> modifiers;
  if (chord.control) modifiers.push_back(kControlL);
  if (chord.shift) modifiers.push_back(kShiftL);
  if (chord.alt) modifiers.push_back(kAltL);

  const std::vector<KeyCode> held = heldModifierKeys(display);
  for (KeyCode code : held) fake(display, code, false);
  for (KeyCode code : modifiers) fake(display, code, true);
  fake(display, target, true);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fake(display, *it, false);
  for (KeyCode code : held) fake(display, code, true);
  {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = target;
  }
}

void postKeyUp(Display* display, int64_t macCode, KeyCode key) {
  KeyCode target = key;
  {
    std::lock_guard lock(pressedMutex);
    if (auto found = pressed().find(macCode); found != pressed().end()) {
      target = found->second;
      pressed().erase(found);
    }
  }
  if (target != 0) fake(display, target, false);
}

}  // namespace

std::shared_ptr<EventSource> createEventSource(int /*stateId*/) {
  x11::Lease lease;
  if (!lease) return nullptr;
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
  const auto key = xKeyFor(event->keyCode);
  if (!key) return;
  // Asked before the connection is leased: the lookup leases it itself.
  const bool terminalByEntry =
      event->type == kEventKeyDown && (event->flags & kFlagMaskCommand) && x11::frontmostIsTerminalByEntry();
  x11::Lease lease;
  if (!lease) return;
  Display* display = lease.display();
  int major = 0, minor = 0, eventBase = 0, errorBase = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return;
  if (event->type == kEventKeyDown) postKeyDown(display, event->keyCode, *key, event->flags, terminalByEntry);
  else postKeyUp(display, event->keyCode, *key);
  XSync(display, False);
  x11::takeErrors(display);
}

}  // namespace platform::linuxdesk::events
