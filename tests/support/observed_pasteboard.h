// The general pasteboard as a user reads it, for tests that check what the libraries leave
// on it. Reading goes through the pasteboard like any program's reads: disarm fault
// injection first, or the reads count and may fail.
#pragma once

#include <platform/pasteboard.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// One pasteboard item: its types in order, with their bytes (none when the data cannot be
// read).
using ObservedItem = std::vector<std::pair<std::string, std::optional<std::string>>>;
using ObservedPasteboard = std::vector<ObservedItem>;

inline ObservedPasteboard observePasteboard() {
  ObservedPasteboard observed;
  auto items = platform::pasteboard::generalPasteboard().pasteboardItems();
  if (!items) return observed;
  for (const auto& item : *items) {
    ObservedItem types;
    for (const auto& type : item->types()) types.emplace_back(type, item->dataForType(type));
    observed.push_back(std::move(types));
  }
  return observed;
}

}  // namespace test_support
