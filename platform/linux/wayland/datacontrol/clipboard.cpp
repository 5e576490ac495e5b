#include "clipboard.h"

#include "binding.h"
#include "wayland/common/mime_types.h"
#include "wayland/common/pipe_selection.h"
#include "selection_thread.h"

#include <algorithm>

namespace platform::linuxdesk::wayland {

namespace {
using namespace platform::pasteboard;
using clip::OwnItem;

// The selection thread as the pasteboard sees it.
class DataControlClipboard final : public PipeClipboard {
 public:
  std::optional<Listing> listing() override {
    auto seen = SelectionThread::instance().listing();
    if (!seen) return std::nullopt;
    return Listing{std::move(seen->ours), seen->offer, std::move(seen->mimes)};
  }
  int open(uint64_t offer, const std::string& mime) override { return SelectionThread::instance().receive(offer, mime); }
  bool own(clip::Contents contents) override { return SelectionThread::instance().own(std::move(contents)); }
  bool add(const std::string& type, std::shared_ptr<const std::string> data) override {
    return SelectionThread::instance().add(type, std::move(data));
  }
  bool clear() override { return SelectionThread::instance().clear(); }
  long changeCount() override { return SelectionThread::instance().changeCount(); }
  // Each `send` for one of our MIME types (the password-manager hint aside) that we served.
  long requestsServed() override { return SelectionThread::instance().requestsServed(); }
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
  static DataControlClipboard clipboard;
  static PipePasteboard board(clipboard);
  return board;
}
}  // namespace pasteboard

}  // namespace platform::linuxdesk::wayland
