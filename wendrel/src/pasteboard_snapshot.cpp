#include "pasteboard_snapshot.h"

#include <memory>

namespace wendrel {

namespace pb = platform::pasteboard;

namespace {

// The pasteboard server can drop a single request; a second try tells a passing failure
// from data that really cannot be read. Only failed calls are repeated.
template <typename Call>
auto withOneRetry(Call call) {
  auto result = call();
  if (!result) result = call();
  return result;
}

}  // namespace

ArchivedPasteboardItem::ArchivedPasteboardItem(const pb::Item& item) : types(item.types()) {
  for (const std::string& type : types) {
    if (auto bytes = withOneRetry([&] { return item.dataForType(type); })) data.emplace(type, std::move(*bytes));
  }
}

PasteboardSnapshot savePasteboard() {
  PasteboardSnapshot snapshot;
  // No list at all is the pasteboard failing (an empty one lists no items).
  auto items = withOneRetry([] { return pb::generalPasteboard().pasteboardItems(); });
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
  // The user's items must end up alone on the pasteboard: a clear that did not take would
  // leave them behind whatever was borrowed, a failed write would leave the pasteboard
  // empty. Each step gets a second try; the write starts again from a clear pasteboard.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (clearPasteboard(pasteboard) && pasteboard.writeObjects(restored)) return;
  }
}

bool clearPasteboard(pb::Pasteboard& pasteboard, unsigned long options) {
  // A clear that took moves the change count.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const long before = pasteboard.changeCount();
    if (pasteboard.prepareForNewContentsWithOptions(options) != before) return true;
  }
  return false;
}

const std::string& transient() {
  static const std::string type = "org.nspasteboard.TransientType";
  return type;
}

}  // namespace wendrel
