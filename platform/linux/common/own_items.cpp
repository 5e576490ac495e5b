#include "own_items.h"

#include <algorithm>

namespace platform::linuxdesk::clip {

std::vector<std::string> OwnItem::types() const {
  std::vector<std::string> list;
  for (const auto& entry : contents_.entries) list.push_back(entry.first);
  return list;
}

std::optional<std::string> OwnItem::dataForType(const std::string& type) const {
  for (const auto& [t, data] : contents_.entries)
    if (t == type) return *data;
  return std::nullopt;
}

bool OwnItem::setDataForType(const std::string& data, const std::string& type) {
  auto bytes = std::make_shared<const std::string>(data);
  for (auto& [t, d] : contents_.entries)
    if (t == type) return d = bytes, true;
  contents_.entries.emplace_back(type, bytes);
  return true;
}

Contents merged(const std::vector<std::shared_ptr<platform::pasteboard::Item>>& items) {
  Contents out;
  for (const auto& item : items) {
    if (!item) continue;
    auto has = [&](const std::string& type) {
      return std::any_of(out.entries.begin(), out.entries.end(), [&](const auto& e) { return e.first == type; });
    };
    if (const auto* own = dynamic_cast<const OwnItem*>(item.get())) {
      for (const auto& entry : own->contents().entries)
        if (!has(entry.first)) out.entries.push_back(entry);
      continue;
    }
    for (const std::string& type : item->types()) {
      if (has(type)) continue;
      if (auto bytes = item->dataForType(type))
        out.entries.emplace_back(type, std::make_shared<const std::string>(std::move(*bytes)));
    }
  }
  return out;
}

}  // namespace platform::linuxdesk::clip
