// XTest posting (see events.h).
#include "events.h"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <set>
#include <vector>

#include "connection.h"
#include "keymap.h"
#include "keys/mac_keycodes.h"
#include "terminal_entry.h"

namespace platform::linuxdesk::events {

using namespace platform::events;
namespace x11 = platform::linuxdesk::x11;

namespace {

constexpr unsigned kEvdevToX = 8;

std::optional<xcb_keycode_t> xKeyFor(int64_t macCode) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev) {
    if (row.macCode == macCode) return static_cast<xcb_keycode_t>(row.evdevCode + kEvdevToX);
  }
  return std::nullopt;
}

// A modifier key the user holds, and the keyboard device holding it (0: known only from
// the core keyboard's state).
struct HeldKey {
  xcb_keycode_t key;
  xcb_input_device_id_t device;
};

bool isModifierKey(const x11::ModifierKeys& mods, xcb_keycode_t code) {
  for (int row = 0; row < 8; ++row) {
    if (row == XCB_MAP_INDEX_LOCK || (1u << row) == mods.numLockMask) continue;
    for (xcb_keycode_t key : mods.rows[row])
      if (key == code) return true;
  }
  return false;
}

// The modifier keys held right now (every key of the modifier map's rows but the locks:
// Lock, and the row Num Lock is on), each with the keyboard device of the core keyboard
// that holds it. The server keeps a key's state per device and ignores a release from a
// device that never pressed it, so each is released on its own device.
std::vector<HeldKey> heldModifierKeys(x11::Connection& c, const x11::ModifierKeys& mods, x11::Deadline deadline) {
  std::vector<HeldKey> held;
  if (c.extension(&xcb_input_id)) {
    const auto devicesCookie = xcb_input_xi_query_device(c.raw(), XCB_INPUT_DEVICE_ALL);
    const auto pointerCookie = xcb_input_xi_get_client_pointer(c.raw(), XCB_WINDOW_NONE);
    auto devices = c.replyAs<xcb_input_xi_query_device_reply_t>(devicesCookie.sequence, deadline);
    auto pointer = c.replyAs<xcb_input_xi_get_client_pointer_reply_t>(pointerCookie.sequence, deadline);
    if (devices && pointer) {
      // The core keyboard: the master keyboard paired with the client pointer.
      std::vector<xcb_input_xi_device_info_t> infos;
      for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
           xcb_input_xi_device_info_next(&it))
        infos.push_back(*it.data);
      xcb_input_device_id_t core = 0;
      for (const auto& info : infos)
        if (info.deviceid == pointer->deviceid) core = info.attachment;
      std::vector<std::pair<xcb_input_device_id_t, xcb_input_query_device_state_cookie_t>> asked;
      for (const auto& info : infos) {
        if (info.type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && info.attachment == core && core != 0)
          asked.emplace_back(info.deviceid, xcb_input_query_device_state(c.raw(), static_cast<uint8_t>(info.deviceid)));
      }
      bool complete = core != 0;
      for (const auto& [device, cookie] : asked) {
        auto state = c.replyAs<xcb_input_query_device_state_reply_t>(cookie.sequence, deadline);
        if (!state) {
          complete = false;
          continue;
        }
        for (auto it = xcb_input_query_device_state_classes_iterator(state.get()); it.rem;
             xcb_input_input_state_next(&it)) {
          if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY) continue;
          const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
          for (int code = 0; code < 256; ++code)
            if ((keys->keys[code / 8] & (1 << (code % 8))) && isModifierKey(mods, static_cast<xcb_keycode_t>(code)))
              held.push_back({static_cast<xcb_keycode_t>(code), device});
        }
      }
      if (complete) return held;
      held.clear();
    }
  }
  if (!c.ok()) return held;
  auto keys = c.replyAs<xcb_query_keymap_reply_t>(xcb_query_keymap(c.raw()).sequence, deadline);
  if (!keys) return held;
  for (int code = 0; code < 256; ++code)
    if ((keys->keys[code / 8] & (1 << (code % 8))) && isModifierKey(mods, static_cast<xcb_keycode_t>(code)))
      held.push_back({static_cast<xcb_keycode_t>(code), 0});
  return held;
}

// The shortcut a key stands for in the live keymap (chords::shortcutOf).
x11::Shortcut shortcutOf(x11::Lease& lease, int64_t macCode, xcb_keycode_t key) {
  auto keymap = x11::currentKeymap(lease);
  return platform::linuxdesk::chords::shortcutOf(keymap ? keymap->keymap.get() : nullptr, keymap ? keymap->group : 0,
                                                 key, macCode);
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

// A press or release on the device that holds the key (XTest's device request, an XInput
// 1 device key event), so the server's state of that device follows.
void fake(x11::Connection& c, const HeldKey& held, bool down) {
  const auto xi = c.extension(&xcb_input_id);
  if (held.device == 0 || !xi) return fake(c, held.key, down);
  const uint8_t type = static_cast<uint8_t>(xi->first_event + (down ? XCB_INPUT_DEVICE_KEY_PRESS : XCB_INPUT_DEVICE_KEY_RELEASE));
  xcb_test_fake_input(c.raw(), type, held.key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, static_cast<uint8_t>(held.device));
}

// The X key each posted key-down pressed (0 for one that was dropped), for its key-up.
std::mutex pressedMutex;
std::map<int64_t, xcb_keycode_t>& pressed() {
  static std::map<int64_t, xcb_keycode_t> keys;
  return keys;
}

// Keys a post pressed or released on the XTest device whose requests were not known to be
// carried out: the connection broke, or the server stopped answering, before the post's
// round trip came back. A stopped server still has what was written, and carries it out
// when it continues, later than anything sent on another connection (the server orders
// requests per connection only). So such a post writes the releases of its keys on the
// same connection at once, after its presses (below, in post), and its keys are suspect
// for a while besides, for a release that could not be written (the socket was lost, or
// the key-up found no server): every post first releases the suspects it finds down on the
// XTest keyboard that no posted key-down holds. Keys other XTest clients hold (automation,
// xdotool) are never touched. Under pressedMutex.
using SuspectClock = std::chrono::steady_clock;
constexpr std::chrono::seconds kSuspectFor{30};
std::map<xcb_keycode_t, SuspectClock::time_point>& suspects() {
  static std::map<xcb_keycode_t, SuspectClock::time_point> keys;
  return keys;
}

// `terminalByEntry`: the frontmost application is a terminal by its desktop entry; the
// table's chord comes first, and a terminal the table does not name gets the entry's chord.
// The keys it pressed on the XTest device (the chord's modifiers and the key).
std::vector<xcb_keycode_t> postKeyDown(x11::Lease& lease, int64_t macCode, xcb_keycode_t key, uint64_t flags,
                                       bool terminalByEntry) {
  x11::Connection& c = lease.connection();
  x11::Chord chord;
  if (flags & kFlagMaskCommand) {
    const x11::Shortcut shortcut = shortcutOf(lease, macCode, key);
    chord = x11::commandChordFor(focusedWindowClass(c, lease.deadline()), shortcut);
    const bool notInTable = !chord.shift && !chord.alt && !chord.dropped && chord.evdevKey == 0;
    if (terminalByEntry && notInTable) chord = x11::terminalEntryChord(shortcut);
  }
  if (chord.dropped) {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = 0;
    return {};
  }
  chord.control |= (flags & kFlagMaskControl) != 0;
  chord.shift |= (flags & kFlagMaskShift) != 0;
  chord.alt |= (flags & kFlagMaskAlternate) != 0;
  const xcb_keycode_t target = chord.evdevKey ? static_cast<xcb_keycode_t>(chord.evdevKey + kEvdevToX) : key;
  // The keys that give Control, Shift and Alt now (a remapped keyboard moves them: with
  // ctrl:swapcaps Control is the Caps Lock key).
  const auto mods = x11::readModifierKeys(c, lease.deadline());
  if (!mods) return {};
  std::vector<xcb_keycode_t> modifiers;
  for (const auto& [wanted, key] : {std::pair{chord.control, mods->control}, std::pair{chord.shift, mods->shift},
                                    std::pair{chord.alt, mods->alt}}) {
    if (wanted && key.key != 0) modifiers.push_back(key.key);
  }

  const std::vector<HeldKey> held = heldModifierKeys(c, *mods, lease.deadline());
  if (!c.ok()) return {};
  for (const HeldKey& key : held) fake(c, key, false);
  for (xcb_keycode_t code : modifiers) fake(c, code, true);
  fake(c, target, true);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fake(c, *it, false);
  for (const HeldKey& key : held) fake(c, key, true);
  {
    std::lock_guard lock(pressedMutex);
    pressed()[macCode] = target;
  }
  modifiers.push_back(target);
  return modifiers;
}

// Releases the suspects (above) that are down on the XTest keyboard and held by no posted
// key-down; forgets the suspects older than kSuspectFor. Without XInput's device state, it
// releases every suspect no key-down holds (releasing a key that is up changes nothing).
void releaseSuspects(x11::Connection& c, x11::Deadline deadline) {
  std::set<xcb_keycode_t> candidates;
  {
    std::lock_guard lock(pressedMutex);
    const auto now = SuspectClock::now();
    for (auto it = suspects().begin(); it != suspects().end();)
      it = now - it->second > kSuspectFor ? suspects().erase(it) : std::next(it);
    for (const auto& [key, since] : suspects()) candidates.insert(key);
    for (const auto& [macCode, key] : pressed()) candidates.erase(key);
  }
  if (candidates.empty()) return;
  std::optional<std::set<xcb_keycode_t>> down;
  if (c.extension(&xcb_input_id)) {
    auto devices = c.replyAs<xcb_input_xi_query_device_reply_t>(
        xcb_input_xi_query_device(c.raw(), XCB_INPUT_DEVICE_ALL).sequence, deadline);
    std::optional<xcb_input_device_id_t> xtest;
    if (devices) {
      for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
        const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                    static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
        if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && name.find("XTEST") != std::string_view::npos)
          xtest = it.data->deviceid;
      }
    }
    if (xtest) {
      auto state = c.replyAs<xcb_input_query_device_state_reply_t>(
          xcb_input_query_device_state(c.raw(), static_cast<uint8_t>(*xtest)).sequence, deadline);
      if (state) {
        down.emplace();
        for (auto it = xcb_input_query_device_state_classes_iterator(state.get()); it.rem; xcb_input_input_state_next(&it)) {
          if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY) continue;
          const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
          for (int code = 8; code < 256; ++code)
            if (keys->keys[code / 8] & (1 << (code % 8))) down->insert(static_cast<xcb_keycode_t>(code));
        }
      }
    }
  }
  for (xcb_keycode_t key : candidates)
    if (!down || down->count(key)) fake(c, key, false);
}

// The X key a key-up releases: the one its key-down pressed (0: nothing), else its own.
xcb_keycode_t releasedBy(int64_t macCode, xcb_keycode_t key) {
  std::lock_guard lock(pressedMutex);
  if (auto found = pressed().find(macCode); found != pressed().end()) {
    key = found->second;
    pressed().erase(found);
  }
  return key;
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
  // Without a source the event carries 0 as its user data.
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
  if (!lease || !lease->extension(&xcb_test_id)) {
    // No server to tell now: the key is released by the next post that has one.
    if (event->type == kEventKeyUp) {
      const xcb_keycode_t target = releasedBy(event->keyCode, *key);
      std::lock_guard lock(pressedMutex);
      if (target != 0) suspects()[target] = SuspectClock::now();
    }
    return;
  }
  x11::Connection& c = lease.connection();
  std::vector<xcb_keycode_t> touched;
  // A key-up's release goes out before any wait of the post (with the first request that
  // has an answer), so a server that stops in the middle of the post still has it.
  if (event->type == kEventKeyUp) {
    if (const xcb_keycode_t target = releasedBy(event->keyCode, *key); target != 0) {
      fake(c, target, false);
      touched.push_back(target);
    }
  }
  releaseSuspects(c, lease.deadline());
  if (event->type == kEventKeyDown) touched = postKeyDown(lease, event->keyCode, *key, event->flags, terminalByEntry);
  if (!lease->sync(lease.deadline())) {
    // The server may carry out this post's presses when it continues, with no later post
    // reaching it in time to release them (the key-up finds no connection, or the next
    // connection is answered only after it): the releases follow them on this connection.
    for (xcb_keycode_t k : touched) fake(c, k, false);
    c.send();
    std::lock_guard lock(pressedMutex);
    for (xcb_keycode_t k : touched) suspects()[k] = SuspectClock::now();
  }
}

}  // namespace platform::linuxdesk::events
