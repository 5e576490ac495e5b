// XTest posting (see events.h).
#include "events.h"

#include <xcb/xtest.h>

#include <map>
#include <vector>

#include "connection.h"
#include "keymap.h"
#include "mac_keycodes.h"
#include "terminal_chords.h"

namespace platform::linuxdesk::events {

using namespace platform::events;
namespace x11 = platform::linuxdesk::x11;

namespace {

constexpr unsigned kEvdevToX = 8;
constexpr xcb_keycode_t kControlL = 29 + kEvdevToX, kShiftL = 42 + kEvdevToX, kAltL = 56 + kEvdevToX;

std::optional<xcb_keycode_t> xKeyFor(int64_t macCode) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev) {
    if (row.macCode == macCode) return static_cast<xcb_keycode_t>(row.evdevCode + kEvdevToX);
  }
  return std::nullopt;
}

// Modifier keys down right now (Shift, Control, Mod1, Mod3 to Mod5: the locks Caps Lock
// and Num Lock on Lock and Mod2 are left alone).
std::vector<xcb_keycode_t> heldModifierKeys(x11::Connection& c, x11::Deadline deadline) {
  std::vector<xcb_keycode_t> held;
  const auto keymapCookie = xcb_query_keymap(c.raw());
  const auto modCookie = xcb_get_modifier_mapping(c.raw());
  auto keys = c.replyAs<xcb_query_keymap_reply_t>(keymapCookie.sequence, deadline);
  auto map = c.replyAs<xcb_get_modifier_mapping_reply_t>(modCookie.sequence, deadline);
  if (!keys || !map) return held;
  const int perMod = map->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  for (int modifier : {XCB_MAP_INDEX_SHIFT, XCB_MAP_INDEX_CONTROL, XCB_MAP_INDEX_1, XCB_MAP_INDEX_3, XCB_MAP_INDEX_4,
                       XCB_MAP_INDEX_5}) {
    for (int i = 0; i < perMod; ++i) {
      const xcb_keycode_t code = codes[modifier * perMod + i];
      if (code != 0 && (keys->keys[code / 8] & (1 << (code % 8)))) held.push_back(code);
    }
  }
  return held;
}

// Copy, paste or another shortcut: what the key types in the live layout, unmodified.
x11::Shortcut shortcutOf(x11::Lease& lease, xcb_keycode_t key) {
  auto keymap = x11::currentKeymap(lease);
  if (!keymap) return x11::Shortcut::Other;
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(keymap->keymap.get(), key, keymap->group, 0, &syms);
  if (n < 1) return x11::Shortcut::Other;
  if (syms[0] == XKB_KEY_v) return x11::Shortcut::Paste;
  if (syms[0] == XKB_KEY_c) return x11::Shortcut::Copy;
  return x11::Shortcut::Other;
}

std::string focusedWindowClass(x11::Connection& c, x11::Deadline deadline) {
  if (auto window = x11::activeWindow(c, deadline)) {
    if (auto names = x11::wmClass(c, *window, deadline)) return names->second;
  }
  return {};
}

void fake(x11::Connection& c, xcb_keycode_t key, bool down) {
  xcb_test_fake_input(c.raw(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// The X key each posted key-down pressed (0 for one that was dropped), for its key-up.
std::mutex pressedMutex;
std::map<int64_t, xcb_keycode_t>& pressed() {
  static std::map<int64_t, xcb_keycode_t> keys;
  return keys;
}

void postKeyDown(x11::Lease& lease, int64_t macCode, xcb_keycode_t key, uint64_t flags) {
  x11::Connection& c = lease.connection();
  x11::Chord chord;
  if (flags & kFlagMaskCommand) {
    chord = x11::commandChordFor(focusedWindowClass(c, lease.deadline()), shortcutOf(lease, key));
  }
  if (chord.dropped) {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = 0;
    return;
  }
  chord.control |= (flags & kFlagMaskControl) != 0;
  chord.shift |= (flags & kFlagMaskShift) != 0;
  chord.alt |= (flags & kFlagMaskAlternate) != 0;
  const xcb_keycode_t target = chord.evdevKey ? static_cast<xcb_keycode_t>(chord.evdevKey + kEvdevToX) : key;
  std::vector<xcb_keycode_t> modifiers;
  if (chord.control) modifiers.push_back(kControlL);
  if (chord.shift) modifiers.push_back(kShiftL);
  if (chord.alt) modifiers.push_back(kAltL);

  const std::vector<xcb_keycode_t> held = heldModifierKeys(c, lease.deadline());
  if (!c.ok()) return;
  for (xcb_keycode_t code : held) fake(c, code, false);
  for (xcb_keycode_t code : modifiers) fake(c, code, true);
  fake(c, target, true);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fake(c, *it, false);
  for (xcb_keycode_t code : held) fake(c, code, true);
  {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = target;
  }
}

void postKeyUp(x11::Connection& c, int64_t macCode, xcb_keycode_t key) {
  xcb_keycode_t target = key;
  {
    std::lock_guard lock(pressedMutex);
    if (auto found = pressed().find(macCode); found != pressed().end()) {
      target = found->second;
      pressed().erase(found);
    }
  }
  if (target != 0) fake(c, target, false);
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
  x11::Lease lease;
  if (!lease || !lease->extension(&xcb_test_id)) return;
  if (event->type == kEventKeyDown) postKeyDown(lease, event->keyCode, *key, event->flags);
  else postKeyUp(lease.connection(), event->keyCode, *key);
  lease->sync(lease.deadline());
}

}  // namespace platform::linuxdesk::events
