// The body of the keyboard tap: one key event in, a verdict out, a report queued.
#include "diagnostics.h"
#include "key_tables.h"
#include "keyboard_monitor.h"

#include <common/json.h>
#include <common/log.h>

#include <utility>

namespace tamsel {
namespace {

namespace ev = platform::events;

// What the host hears about one event, made on the main queue after the verdict.
struct Report {
  KeyboardEventCallback callback;
  int32_t keyCode;
  std::string keyName;
  int32_t keyState;
  int32_t isBlocked;
  std::vector<int32_t> pressing;
};

void deliverReport(const Report& report) {
  const std::string pressedKeys = KeyboardMonitor::pressedKeysJson(report.pressing);
  try {
    report.callback(report.keyCode, report.keyName.c_str(), report.keyState, report.isBlocked, pressedKeys.c_str());
  } catch (...) {
    // A host callback that throws must not take the main run loop down.
  }
}

uint64_t modifierFlag(int32_t keyCode) {
  switch (keyCode) {
    case 54: case 55: return ev::kFlagMaskCommand;
    case 56: case 60: return ev::kFlagMaskShift;
    case 58: case 61: return ev::kFlagMaskAlternate;
    case 59: case 62: return ev::kFlagMaskControl;
    case 63: case 179: return ev::kFlagMaskSecondaryFn;
    default: return 0;
  }
}

std::string convertArrayToJSONAny(const common::json::OrderedValue& list) {
  auto text = common::json::writeCompact(list);
  if (!text) {
    DN_LOG("❌ JSON conversion failed: ", "the value cannot be written as JSON");
    return "[]";
  }
  return std::move(*text);
}

}  // namespace

int32_t KeyboardMonitor::getModifierKeyState(int32_t keyCode, uint64_t currentFlags) {
  const uint64_t flag = modifierFlag(keyCode);
  if (flag == 0) return -1;
  return (currentFlags & flag) ? 1 : 0;
}

int32_t KeyboardMonitor::getOtherModifierKey(int32_t keyCode) {
  switch (keyCode) {
    case 54: return 55;
    case 55: return 54;
    case 56: return 60;
    case 60: return 56;
    case 58: return 61;
    case 61: return 58;
    case 59: return 62;
    case 62: return 59;
    case 63: return 179;
    case 179: return 63;
    default: return -1;
  }
}

std::string KeyboardMonitor::pressedKeysJson(const std::vector<int32_t>& keyCodes) {
  auto list = common::json::OrderedValue::array();
  const auto layout = KeyboardUtils::currentLayoutNames();
  for (int32_t code : keyCodes) {
    common::json::OrderedValue key = common::json::OrderedValue::object();
    key["keyCode"] = code;
    if (LayoutNames::isCached(code)) {
      key["keyName"] = layout->keyName(code);
      key["enKeyName"] = layout->enKeyName(code).value_or("");
    } else {
      key["keyName"] = KeyboardUtils::unknownKeyName(code);
      key["enKeyName"] = "";
    }
    list.push_back(std::move(key));
  }
  return convertArrayToJSONAny(list);
}

ev::Event* KeyboardMonitor::tapCallback(void* proxy, uint32_t type, ev::Event* event, void* /*userInfo*/) {
  try {
    return shared().handleEvent(proxy, type, event, nullptr);
  } catch (...) {
    // Out of memory in the middle of an event: let it through rather than lose the key.
    return event;
  }
}

ev::Event* KeyboardMonitor::handleEvent(void* /*proxy*/, uint32_t type, ev::Event* event, void* /*refcon*/) {
  // The field is 64 bits wide; key codes are 32-bit, and anything wider is cut to 32 bits
  // rather than trusted.
  const auto keyCode = static_cast<int32_t>(ev::getIntegerValueField(event, ev::kFieldKeyboardEventKeycode));

  if (!callback_) {
    DN_LOG("❌ callback is nil!");
    return event;
  }

  if (ev::getIntegerValueField(event, ev::kFieldEventSourceUserData) == kMockEventMarker) {
    watcherResults_[keyCode] = true;
    DN_LOG("mock event:  type=", type, ", keyCode=", keyCode);
    return nullptr;
  }

  int32_t keyState = -1;
  int32_t isBlocked = 0;
  switch (type) {
    case ev::kEventKeyDown:
    case ev::kEventKeyUp:
      keyState = type == ev::kEventKeyDown ? 1 : 0;
      if (keyState == 1) DN_LOG("⬇️ 1 Key pressed: ", keyCode);
      else DN_LOG("⬆️ 1 Key released: ", keyCode);
      break;
    case ev::kEventFlagsChanged: {
      const uint64_t flags = ev::getFlags(event);
      keyState = getModifierKeyState(keyCode, flags);
      if (keyState < 0) {
        DN_LOG("❓ Unknown flagsChanged event: ", keyCode);
        return event;
      }
      // With both keys of a pair held, releasing one leaves the shared flag set: the
      // event is that key's release.
      if (keyState == 1 && ShortcutDetector::isModifierKey(keyCode) && shortcutDetector.isPressing(keyCode) &&
          shortcutDetector.isPressing(getOtherModifierKey(keyCode)))
        keyState = 0;
      if (keyState == 1) DN_LOG("⬇️ 2 Modifier key pressed: ", keyCode, " ", flags);
      else DN_LOG("⬆️ 2 Modifier key released: ", keyCode, " ", flags);
      break;
    }
    case ev::kEventTapDisabledByTimeout:
      DN_LOG("⚠️⚠️⚠️ CGEvent Tap disabled by timeout! This is the root cause of keyboard monitoring failure!");
      DN_LOG("⚠️⚠️⚠️ Attempting to auto-restart monitoring...");
      scheduleRestart("tapDisabledByTimeout");
      return event;
    case ev::kEventTapDisabledByUserInput:
      DN_LOG("⚠️⚠️⚠️ CGEvent Tap disabled by user input!");
      DN_LOG("⚠️⚠️⚠️ Attempting to auto-restart monitoring...");
      scheduleRestart("tapDisabledByUserInput");
      return event;
    default:
      DN_LOG("❓ Unknown event type: ", type);
      break;
  }

  if (keyState == 1) {
    shortcutDetector.handleKeyDown(keyCode);
    isBlocked = shortcutDetector.isShortcutMatch() ? 1 : 0;
  } else if (keyState == 0) {
    // Judged before the release is applied, so the release that ends a held shortcut is
    // swallowed like its press.
    isBlocked = shortcutDetector.isShortcutMatch() ? 1 : 0;
    shortcutDetector.handleKeyUp(keyCode);
  }

  Report report{callback_, keyCode, KeyboardUtils::transformKeyCodeToKeyName(keyCode), keyState, isBlocked,
                shortcutDetector.pressingKeycodes()};
  DN_LOG("❓Current state: isBlocked: ", isBlocked, ", targetShortcuts: ", diag::List{shortcutDetector.targetShortcuts()},
         ", pressingKeycodes: ", diag::List{report.pressing}, ", keyCode: ", keyCode, ", keyName: [", report.keyName,
         "], enKeyName: [", KeyboardUtils::transformKeyCodeToEnKeyName(keyCode).value_or(""), "]");

  platform::mainQueue().async([report = std::move(report)] { deliverReport(report); });

  if (isBlocked) {
    DN_LOG("🚫 Blocking event: type=", type, ", keyCode=", keyCode);
    return nullptr;
  }
  DN_LOG("✅ Passing through event: type=", type, ", keyCode=", keyCode);
  return event;
}

}  // namespace tamsel
