#include "clipboard.h"

#include "common/own_items.h"
#include "remote_desktop.h"
#include "wayland/common/mime_types.h"
#include "wayland/common/pipe_selection.h"

namespace platform::linuxdesk::mutter {

namespace {
using namespace platform::pasteboard;
using clip::OwnItem;

class MutterPasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() override {
    auto listing = RemoteDesktop::instance().listing();
    if (!listing) return std::nullopt;
    std::vector<std::shared_ptr<Item>> items;
    if (listing->ours) {
      if (!listing->ours->entries.empty()) items.push_back(std::make_shared<OwnItem>(std::move(*listing->ours)));
      return items;
    }
    if (listing->selection == 0) return items;  // nobody owns the clipboard: it is empty
    auto types = wayland::typesForMimes(listing->mimes);
    if (!types.empty())
      items.push_back(std::make_shared<wayland::PipeSelectionItem>(
          std::make_shared<wayland::PipeListing>([selection = listing->selection](const std::string& mime) {
            return RemoteDesktop::instance().read(selection, mime);
          }),
          std::move(types)));
    return items;
  }
  long clearContents() override {
    RemoteDesktop::instance().clear();
    return RemoteDesktop::instance().changeCount();
  }
  bool writeObjects(const std::vector<std::shared_ptr<Item>>& items) override {
    return RemoteDesktop::instance().own(clip::merged(items));
  }
  long prepareForNewContentsWithOptions(unsigned long) override { return clearContents(); }
  bool setStringForType(const std::string& text, const std::string& type) override { return setDataForType(text, type); }
  bool setDataForType(const std::string& data, const std::string& type) override {
    return RemoteDesktop::instance().add(type, std::make_shared<const std::string>(data));
  }
  std::optional<std::string> stringForType(const std::string& type) override {
    auto items = pasteboardItems();
    if (!items || items->empty()) return std::nullopt;
    return items->front()->dataForType(type);
  }
  long changeCount() override { return RemoteDesktop::instance().changeCount(); }
  std::optional<long> contentsReadCount() override { return RemoteDesktop::instance().requestsServed(); }
};

}  // namespace

nlohmann::json clipboardCapability() {
  if (offered())
    return {{"available", true}, {"mechanism", "org.gnome.Mutter.RemoteDesktop clipboard (D-Bus)"}};
  return {{"available", false},
          {"reason", "mutter's org.gnome.Mutter.RemoteDesktop is not on the session bus"},
          {"remedy", "see docs/wayland.md"}};
}

namespace pasteboard {
std::shared_ptr<Item> newItem() { return std::make_shared<OwnItem>(); }
Pasteboard& generalPasteboard() {
  static MutterPasteboard board;
  return board;
}
}  // namespace pasteboard

}  // namespace platform::linuxdesk::mutter
