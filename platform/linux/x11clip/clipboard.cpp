#include "clipboard.h"

#include "selection_reader.h"
#include "target_forms.h"
#include "text_codec.h"
#include "type_map.h"

#include <algorithm>
#include <map>

namespace platform::linuxdesk {

namespace pasteboard {
using namespace platform::pasteboard;
using clip::OwnItem;
using x11clip::Contents;
using x11clip::SelectionOwner;

namespace {

// Another client's selection as one item: types from its targets, bytes fetched when asked.
class SelectionItem final : public Item {
 public:
  SelectionItem(std::shared_ptr<x11clip::SelectionReader> reader, std::vector<x11clip::TypeTargets> types)
      : reader_(std::move(reader)), types_(std::move(types)) {}
  std::vector<std::string> types() const override {
    std::vector<std::string> list;
    for (const auto& t : types_) list.push_back(t.type);
    return list;
  }
  std::optional<std::string> dataForType(const std::string& type) const override {
    auto it = std::find_if(types_.begin(), types_.end(), [&](const auto& t) { return t.type == type; });
    if (it == types_.end()) return std::nullopt;
    // The best target that answers; the others stand for the same data.
    for (const std::string& target : it->targets) {
      auto data = reader_->readData(target);
      if (!data) continue;
      if (type == platform::pasteboard::kTypeString) {
        // UTF-8 already (most owners): the bytes as they came, without a copy.
        if (!x11clip::needsDecoding(target, data->type)) return std::move(data->bytes);
        if (auto text = x11clip::utf8FromSelection(target, data->type, data->bytes)) return text;
        continue;
      }
      // Written back as it came when these bytes are restored (target_forms.h).
      x11clip::rememberForm(target, data->bytes, {data->type, data->format});
      return std::move(data->bytes);
    }
    return std::nullopt;
  }
  // The selection is the owner's; what we own comes from our own items.
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }

 private:
  std::shared_ptr<x11clip::SelectionReader> reader_;
  std::vector<x11clip::TypeTargets> types_;
};

class X11Pasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() override {
    std::vector<std::shared_ptr<Item>> items;
    // Our own contents need no trip through the server.
    if (auto ours = SelectionOwner::instance().ownedContents()) {
      if (!ours->entries.empty()) items.push_back(std::make_shared<OwnItem>(std::move(*ours)));
      return items;
    }
    // A server that left the owner's request unanswered would leave the reader's unanswered too.
    if (SelectionOwner::instance().serverSilent()) return std::nullopt;
    auto reader = std::make_shared<x11clip::SelectionReader>();
    auto owned = reader->hasOwner();
    if (!owned) return std::nullopt;
    if (!*owned) return items;  // nobody owns the clipboard: it is empty
    auto targets = reader->targets();
    if (!targets) return std::nullopt;
    auto types = x11clip::typesForTargets(*targets);
    if (!types.empty()) items.push_back(std::make_shared<SelectionItem>(std::move(reader), std::move(types)));
    return items;
  }

  long clearContents() override {
    SelectionOwner::instance().clear();
    return SelectionOwner::instance().changeCount();
  }

  bool writeObjects(const std::vector<std::shared_ptr<Item>>& items) override {
    return SelectionOwner::instance().own(clip::merged(items));
  }

  long prepareForNewContentsWithOptions(unsigned long) override { return clearContents(); }

  bool setStringForType(const std::string& text, const std::string& type) override {
    return setDataForType(text, type);
  }
  bool setDataForType(const std::string& data, const std::string& type) override {
    return SelectionOwner::instance().add(type, std::make_shared<const std::string>(data));
  }

  std::optional<std::string> stringForType(const std::string& type) override {
    auto items = pasteboardItems();
    if (!items || items->empty()) return std::nullopt;
    return items->front()->dataForType(type);
  }

  long changeCount() override { return SelectionOwner::instance().changeCount(); }
  // Each SelectionRequest for one of our targets (TARGETS aside) that we answered.
  std::optional<long> contentsReadCount() override { return SelectionOwner::instance().requestsServed(); }
};

}  // namespace

std::shared_ptr<Item> newItem() { return std::make_shared<OwnItem>(); }

Pasteboard& generalPasteboard() {
  static X11Pasteboard board;
  return board;
}

}  // namespace pasteboard

long x11clip::requestsServed() { return SelectionOwner::instance().requestsServed(); }

}  // namespace platform::linuxdesk
