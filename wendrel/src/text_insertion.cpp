#include "text_insertion.h"

#include "pasteboard_snapshot.h"

#include <common/log.h>
#include <common/text.h>
#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/pasteboard.h>

#include <map>
#include <memory>
#include <optional>

namespace wendrel {

namespace events = platform::events;
namespace layout = platform::layout;
namespace pb = platform::pasteboard;

namespace {

// How long the pasted content stays on the pasteboard before the user's comes back: long
// enough for the focused application to read it after the keystroke.
constexpr double kRestoreDelaySeconds = 0.5;
// A target that has not read the dictated item at the half second is waited for: its read
// is noticed within kReadPollSeconds, and the user's pasteboard comes back at the latest
// kReadWaitLimitSeconds after the paste, read or not.
constexpr double kReadPollSeconds = 0.01;
constexpr double kReadWaitLimitSeconds = 5.0;

// "Current host only": empties the pasteboard and keeps our content off the user's
// other devices.
constexpr unsigned long kPrepareCurrentHostOnly = 1;

constexpr int32_t kLastKeyCode = 127;

// Restores the user's pasteboard once the paste has read the dictated item: at once when it
// has (or when the pasteboard cannot tell), else on the first poll that sees the read, and
// at `giveUpAt` (monotonic seconds). Restoring earlier would paste the user's old clipboard
// into an application that reads late.
void restoreAfterRead(std::shared_ptr<const PasteboardSnapshot> snapshot, std::optional<long> readsBefore,
                      double giveUpAt) {
  const std::optional<long> reads = pb::generalPasteboard().contentsReadCount();
  if (!readsBefore || !reads || *reads > *readsBefore || platform::clock::monotonic() >= giveUpAt) {
    restorePasteboard(*snapshot);
    return;
  }
  platform::mainQueue().asyncAfter(kReadPollSeconds, [snapshot, readsBefore, giveUpAt] {
    restoreAfterRead(snapshot, readsBefore, giveUpAt);
  });
}

bool performInsertion(const std::string& text, const std::optional<std::string>& html) {
  auto snapshot = std::make_shared<const PasteboardSnapshot>(savePasteboard());

  pb::Pasteboard& pasteboard = pb::generalPasteboard();
  // Our item must be the pasteboard's only one: behind the user's items, Command-V would
  // paste the user's clipboard into the document instead of the dictated text.
  if (!clearPasteboard(pasteboard, kPrepareCurrentHostOnly)) {
    DN_LOG("performInsertion: the pasteboard could not be emptied; nothing is pasted");
    return false;
  }
  // The read receipt's count before anything could read our item.
  const std::optional<long> readsBefore = pasteboard.contentsReadCount();
  std::shared_ptr<pb::Item> item = pb::newItem();
  bool written = false;
  if (item) {
    item->setStringForType(text, pb::kTypeString);
    if (html) item->setStringForType(*html, pb::kTypeHTML);
    item->setDataForType(std::string(), transient());
    written = pasteboard.writeObjects({item}) || pasteboard.writeObjects({item});
  }
  if (!written) {
    // Nothing of ours to paste: the user's items go straight back.
    DN_LOG("performInsertion: the pasteboard refused the text; nothing is pasted");
    restorePasteboard(*snapshot);
    return false;
  }

  simulatePasteCommand([snapshot, readsBefore] {
    const double giveUpAt = platform::clock::monotonic() + kReadWaitLimitSeconds;
    platform::mainQueue().asyncAfter(kRestoreDelaySeconds, [snapshot, readsBefore, giveUpAt] {
      restoreAfterRead(snapshot, readsBefore, giveUpAt);
    });
  });
  return true;
}

template <typename Operation>
bool onMainThread(Operation operation) {
  if (platform::isMainThread()) return operation();
  bool result = false;
  platform::syncOnMain([&] { result = operation(); });
  return result;
}

}  // namespace

KeyboardLayoutMapping getKeyboardLayoutMapping() {
  KeyboardLayoutMapping mapping;
  std::shared_ptr<const layout::InputSource> source = layout::copyCurrentKeyboardInputSource();
  if (!source) {
    DN_LOG("getKeyboardLayoutMapping: Unable to get keyboard input source");
    return mapping;
  }
  std::shared_ptr<const layout::KeyLayoutData> layoutData = layout::unicodeKeyLayoutData(*source);
  if (!layoutData) {
    DN_LOG("getKeyboardLayoutMapping: Unable to get keyboard layout data");
    return mapping;
  }
  for (int32_t keyCode = 0; keyCode <= kLastKeyCode; ++keyCode) {
    // Every key on its own: no dead-key state carries over from the key before.
    uint32_t deadKeyState = 0;
    char16_t units[4] = {};
    size_t length = 0;
    int32_t status = layout::keyTranslate(*layoutData, static_cast<uint16_t>(keyCode), layout::kKeyActionDown, 0,
                                          layout::keyboardType(), 0, &deadKeyState, 4, &length, units);
    if (status != layout::kNoErr || length == 0) continue;
    if (length > 4) length = 4;
    std::u16string_view typed(units, length);
    if (typed.size() == 1 && typed.front() == u'\0') continue;
    mapping.emplace(keyCode, common::text::fromUtf16(typed));
  }
  return mapping;
}

int32_t keyCodeInMapping(const KeyboardLayoutMapping& mapping, std::string_view character) {
  const std::string target = common::text::lowercased(character);
  for (const auto& [keyCode, typed] : mapping) {
    if (common::text::lowercased(typed) == target) return keyCode;
  }
  return -1;
}

int32_t findKeyCodeForCharacter(std::string_view character) {
  const std::string target = common::text::lowercased(character);
  DN_LOG("findKeyCodeForCharacter: Looking for character '", target, "'");
  const KeyboardLayoutMapping mapping = getKeyboardLayoutMapping();
  if constexpr (common::kLogEnabled) {
    DN_LOG("findKeyCodeForCharacter: Current keyboard layout mapping:");
    const std::map<int32_t, std::string> ordered(mapping.begin(), mapping.end());
    for (const auto& [keyCode, typed] : ordered) DN_LOG("  Key code ", keyCode, " -> '", typed, "'");
  }
  const int32_t keyCode = keyCodeInMapping(mapping, target);
  if (keyCode >= 0) {
    DN_LOG("findKeyCodeForCharacter: Found match '", target, "' -> key code ", keyCode);
  } else {
    DN_LOG("findKeyCodeForCharacter: No key code found for character '", target, "'");
  }
  return keyCode;
}

void simulatePasteCommand(std::function<void()> completion) {
  platform::mainQueue().async([completion = std::move(completion)] {
    int32_t keyCode = findKeyCodeForCharacter("v");
    DN_LOG("simulatePasteCommand: Found V key code ", keyCode);
    if (keyCode == -1) keyCode = kFallbackKeyCodeV;
    const auto key = static_cast<uint16_t>(keyCode);

    std::unique_ptr<events::Event> down = events::createKeyboardEvent(nullptr, key, true);
    if (!down) {
      DN_LOG("simulatePasteCommand: Failed to create key event");
      if (completion) completion();
      return;
    }
    // Exactly Command: modifiers the user happens to hold must not turn the paste into
    // another shortcut.
    events::setFlags(down.get(), events::kFlagMaskCommand);
    events::post(events::kHIDEventTap, down.get());

    std::unique_ptr<events::Event> up = events::createKeyboardEvent(nullptr, key, false);
    if (!up) {
      DN_LOG("simulatePasteCommand: Failed to create key up event");
      if (completion) completion();
      return;
    }
    events::setFlags(up.get(), events::kFlagMaskCommand);
    events::post(events::kHIDEventTap, up.get());
    if (completion) completion();
  });
}

bool performTextInsertion(const std::string& text) { return performInsertion(text, std::nullopt); }

bool performRichTextInsertion(const std::string& html, const std::string& text) {
  return performInsertion(text, html);
}

bool insertText(const std::string& text) {
  return onMainThread([&] { return performTextInsertion(text); });
}

bool insertRichText(const std::string& html, const std::string& text) {
  return onMainThread([&] { return performRichTextInsertion(html, text); });
}

}  // namespace wendrel
