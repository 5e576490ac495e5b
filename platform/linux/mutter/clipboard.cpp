#include "clipboard.h"

#include "common/own_items.h"
#include "remote_desktop.h"
#include "wayland/common/mime_types.h"
#include "wayland/common/pipe_selection.h"

namespace platform::linuxdesk::mutter {

namespace {
using namespace platform::pasteboard;
using clip::OwnItem;

// The session's clipboard as the pasteboard sees it.
class MutterClipboard final : public wayland::PipeClipboard {
 public:
  std::optional<Listing> listing() override { return RemoteDesktop::instance().listing(); }
  int open(uint64_t selection, const std::string& mime) override { return RemoteDesktop::instance().read(selection, mime); }
  bool own(clip::Contents contents) override { return RemoteDesktop::instance().own(std::move(contents)); }
  bool add(const std::string& type, std::shared_ptr<const std::string> data) override {
    return RemoteDesktop::instance().add(type, std::move(data));
  }
  bool clear() override { return RemoteDesktop::instance().clear(); }
  long changeCount() override { return RemoteDesktop::instance().changeCount(); }
  long requestsServed() override { return RemoteDesktop::instance().requestsServed(); }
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
  static MutterClipboard clipboard;
  static wayland::PipePasteboard board(clipboard);
  return board;
}
}  // namespace pasteboard

}  // namespace platform::linuxdesk::mutter
