// Posting through mutter's remote-desktop session (see keys.h).
#include "keys.h"

#include "keys/mac_keycodes.h"
#include "remote_desktop.h"

#include <xkbcommon/xkbcommon.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::linuxdesk::mutter::events {

using namespace platform::events;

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

// What a key-down pressed, for its key-up: the key (by keysym or keycode) in one session.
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

void keyDown(RemoteDesktop& desktop, int64_t macCode, uint32_t evdev, uint64_t flags) {
  const bool command = (flags & kFlagMaskCommand) != 0;
  const uint32_t sym = command ? usKeysym(evdev) : 0;
  std::vector<uint32_t> modifiers;
  if (command || (flags & kFlagMaskControl)) modifiers.push_back(kControlL);
  if (flags & kFlagMaskShift) modifiers.push_back(kShiftL);
  if (flags & kFlagMaskAlternate) modifiers.push_back(kAltL);
  const uint64_t session = desktop.sessionNumber();
  if (session == 0) return;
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
  if (was->session != desktop.sessionNumber()) return;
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
  RemoteDesktop& desktop = RemoteDesktop::instance();
  if (!desktop.ready()) return;
  if (event->type == kEventKeyDown) keyDown(desktop, event->keyCode, *evdev, event->flags);
  else keyUp(desktop, event->keyCode, *evdev);
}

}  // namespace platform::linuxdesk::mutter::events
