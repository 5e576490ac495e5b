#include "selection.h"

#include "pasteboard_snapshot.h"
#include "text_insertion.h"

#include <common/log.h>
#include <common/stdout_line.h>
#include <platform/accessibility.h>
#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/pasteboard.h>

#include <memory>
#include <optional>

namespace wendrel {

namespace ax = platform::ax;
namespace events = platform::events;
namespace pb = platform::pasteboard;

namespace {

using Snapshot = std::shared_ptr<const PasteboardSnapshot>;
using TextCallback = std::shared_ptr<const std::function<void(std::string)>>;

// Last step, on the main thread: the user's pasteboard comes back before the host hears
// of the copied text.
void finishCopy(const Snapshot& snapshot, const TextCallback& callback, std::string copied) {
  restorePasteboard(*snapshot);
  if (*callback) (*callback)(std::move(copied));
}

// Runs on the main queue: presses Command-C, then reads the pasteboard a moment later.
void pressCopy(const Snapshot& snapshot, const TextCallback& callback) {
  int32_t keyCode = findKeyCodeForCharacter("c");
  if (keyCode == -1) keyCode = kFallbackKeyCodeC;
  const auto key = static_cast<uint16_t>(keyCode);
  std::unique_ptr<events::Event> down = events::createKeyboardEvent(nullptr, key, true);
  std::unique_ptr<events::Event> up = events::createKeyboardEvent(nullptr, key, false);
  if (!down || !up) {
    // Nothing was pressed, so nothing will be copied: give the user's pasteboard back now
    // rather than leave it empty.
    DN_LOG("getSelectedTextBySimulateCopyAsync: Failed to create key events");
    finishCopy(snapshot, callback, std::string());
    return;
  }
  events::setFlags(down.get(), events::kFlagMaskCommand);
  events::setFlags(up.get(), events::kFlagMaskCommand);
  events::post(events::kHIDEventTap, down.get());
  events::post(events::kHIDEventTap, up.get());

  platform::globalQueue(platform::QoS::UserInitiated).asyncAfter(kCopyWaitSeconds, [snapshot, callback] {
    std::string copied = pb::generalPasteboard().stringForType(pb::kTypeString).value_or(std::string());
    platform::mainQueue().async(
        [snapshot, callback, copied = std::move(copied)]() mutable { finishCopy(snapshot, callback, std::move(copied)); });
  });
}

}  // namespace

std::string getSelectedText() {
  if (!ax::isProcessTrusted()) {
    common::printLine("Error: Accessibility permission not granted");
    return std::string();
  }
  ax::ElementRef systemWide = ax::createSystemWide();
  if (!systemWide) return std::string();
  std::optional<ax::Value> focused;
  if (ax::copyAttributeValue(systemWide, "AXFocusedUIElement", &focused) != ax::kAXErrorSuccess || !focused) {
    return std::string();
  }
  const ax::ElementRef* element = focused->get<ax::ElementRef>();
  if (!element || !*element) return std::string();

  std::optional<ax::Value> selected;
  const ax::AXError error = ax::copyAttributeValue(*element, "AXSelectedText", &selected);
  if (error == ax::kAXErrorSuccess && selected) {
    if (const std::string* text = selected->get<std::string>()) return *text;
  }
  common::printLine("Error: Could not get selected text, error code: " + std::to_string(error));
  return std::string();
}

void getSelectedTextBySimulateCopyAsync(std::function<void(std::string)> callback) {
  // Any text on the pasteboard after the keystroke then comes from the copy.
  auto snapshot = std::make_shared<const PasteboardSnapshot>(savePasteboard());
  pb::generalPasteboard().clearContents();
  auto shared = std::make_shared<const std::function<void(std::string)>>(std::move(callback));
  platform::mainQueue().async([snapshot, shared] { pressCopy(snapshot, shared); });
}

}  // namespace wendrel
