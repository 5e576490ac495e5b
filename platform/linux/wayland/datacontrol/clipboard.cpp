#include "clipboard.h"

#include "binding.h"
#include "wayland/common/mime_types.h"
#include "wayland/common/pipe_selection.h"
#include "selection_thread.h"

#include <algorithm>
#include <mutex>

namespace platform::linuxdesk::wayland {

namespace {
using namespace platform::pasteboard;
using clip::OwnItem;

class WaylandPasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() override {
    auto listing = SelectionThread::instance().listing();
    if (!listing) return std::nullopt;
    std::vector<std::shared_ptr<Item>> items;
    if (listing->ours) {
      if (!listing->ours->entries.empty()) items.push_back(std::make_shared<OwnItem>(std::move(*listing->ours)));
      return items;
    }
    if (listing->offer == 0) return items;  // nobody owns the clipboard: it is empty
    auto types = typesForMimes(listing->mimes);
    if (!types.empty())
      items.push_back(std::make_shared<PipeSelectionItem>(
          std::make_shared<PipeListing>([offer = listing->offer](const std::string& mime) {
            return SelectionThread::instance().receive(offer, mime);
          }),
          std::move(types)));
    return items;
  }
  long clearContents() override {
    SelectionThread::instance().clear();
    return SelectionThread::instance().changeCount();
  }
  bool writeObjects(const std::vector<std::shared_ptr<Item>>& items) override {
    return SelectionThread::instance().own(clip::merged(items));
  }
  long prepareForNewContentsWithOptions(unsigned long) override { return clearContents(); }
  bool setStringForType(const std::string& text, const std::string& type) override { return setDataForType(text, type); }
  bool setDataForType(const std::string& data, const std::string& type) override {
    return SelectionThread::instance().add(type, std::make_shared<const std::string>(data));
  }
  std::optional<std::string> stringForType(const std::string& type) override {
    auto items = pasteboardItems();
    if (!items || items->empty()) return std::nullopt;
    return items->front()->dataForType(type);
  }
  long changeCount() override { return SelectionThread::instance().changeCount(); }
  // Each `send` for one of our MIME types (the password-manager hint aside) that we served.
  std::optional<long> contentsReadCount() override { return SelectionThread::instance().requestsServed(); }
};

}  // namespace

nlohmann::json clipboardCapability(const Connection& connection) {
  if (const Global* manager = dataControlGlobal(connection)) {
    const uint32_t version = std::min(manager->version, kWlrVersion);
    return {{"available", true}, {"mechanism", "wlr-data-control v" + std::to_string(version)}};
  }
  return {{"available", false},
          {"reason", "the compositor offers no data-control protocol (zwlr_data_control_manager_v1)"},
          {"remedy", "use a compositor with wlr-data-control (sway, Hyprland, KWin 5.27 or later); see docs/wayland.md"}};
}

long requestsServed() { return SelectionThread::instance().requestsServed(); }

namespace pasteboard {
std::shared_ptr<Item> newItem() { return std::make_shared<OwnItem>(); }
Pasteboard& generalPasteboard() {
  static WaylandPasteboard board;
  return board;
}
}  // namespace pasteboard

}  // namespace platform::linuxdesk::wayland
