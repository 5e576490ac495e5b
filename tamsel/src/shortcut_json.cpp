#include "shortcut_json.h"

#include "diagnostics.h"
#include "keyboard_monitor.h"
#include "shortcut_detector.h"

#include <common/json.h>
#include <common/log.h>
#include <common/text.h>

namespace tamsel {

std::optional<Shortcuts> parseShortcutJson(const char* jsonData) {
  const auto text = common::text::validUtf8(jsonData);
  if (!text) {
    DN_LOG("❌ Failed to parse JSON string");
    return std::nullopt;
  }
  std::string error;
  const auto value = common::json::parse(*text, common::kLogEnabled ? &error : nullptr);
  if (!value) {
    DN_LOG("❌ JSON parse error: ", error);
    return std::nullopt;
  }
  if (!value->is_array()) {
    DN_LOG("❌ JSON format error");
    return std::nullopt;
  }
  Shortcuts shortcuts;
  shortcuts.reserve(value->size());
  for (const auto& inner : *value) {
    if (!inner.is_array()) {
      DN_LOG("❌ JSON format error");
      return std::nullopt;
    }
    auto& names = shortcuts.emplace_back();
    names.reserve(inner.size());
    for (const auto& name : inner) {
      if (!name.is_string()) {
        DN_LOG("❌ JSON format error");
        return std::nullopt;
      }
      names.push_back(name.get_ref<const std::string&>());
    }
  }
  return shortcuts;
}

bool updateTargetShortcutsFromJson(const char* jsonData) {
  auto shortcuts = parseShortcutJson(jsonData);
  if (!shortcuts) return false;
  onMainThread([&] {
    ShortcutDetector::shared().updateTargetShortcuts(*shortcuts);
    // A refused chord stays observed only; the tap keeps running.
    KeyboardMonitor::shared().updateSwallowCandidates();
    DN_LOG("✅ Successfully updated shortcuts: ", diag::List{*shortcuts});
  });
  return true;
}

}  // namespace tamsel
