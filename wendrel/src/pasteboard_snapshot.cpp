#include "pasteboard_snapshot.h"

#include <memory>

namespace wendrel {

namespace pb = platform::pasteboard;

ArchivedPasteboardItem::ArchivedPasteboardItem(const pb::Item& item) : types(item.types()) {
  for (const std::string& type : types) {
    if (auto bytes = item.dataForType(type)) data.emplace(type, std::move(*bytes));
  }
}

PasteboardSnapshot savePasteboard() {
  PasteboardSnapshot snapshot;
  auto items = pb::generalPasteboard().pasteboardItems();
  if (!items) return snapshot;
  snapshot.reserve(items->size());
  for (const auto& item : *items) {
    // A missing item still holds its place, so the restored order stays the user's.
    snapshot.push_back(item ? ArchivedPasteboardItem(*item) : ArchivedPasteboardItem());
  }
  return snapshot;
}

void restorePasteboard(const PasteboardSnapshot& items) {
  // Nothing to give back: whatever is on the pasteboard now stays there.
  if (items.empty()) return;
  pb::Pasteboard& pasteboard = pb::generalPasteboard();
  pasteboard.clearContents();
  std::vector<std::shared_ptr<pb::Item>> restored;
  restored.reserve(items.size());
  for (const ArchivedPasteboardItem& record : items) {
    std::shared_ptr<pb::Item> item = pb::newItem();
    if (!item) continue;
    for (const std::string& type : record.types) {
      auto bytes = record.data.find(type);
      if (bytes != record.data.end()) item->setDataForType(bytes->second, type);
    }
    restored.push_back(std::move(item));
  }
  pasteboard.writeObjects(restored);
}

const std::string& transient() {
  static const std::string type = "org.nspasteboard.TransientType";
  return type;
}

}  // namespace wendrel
