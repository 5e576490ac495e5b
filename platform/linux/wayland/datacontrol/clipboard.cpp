#include "clipboard.h"

#include "binding.h"
#include "mime_types.h"
#include "selection_thread.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace platform::linuxdesk::wayland {

namespace {
using namespace platform::pasteboard;
using clip::OwnItem;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// One listing's reads: the offer they belong to and the bounds they share.
class OfferReader {
 public:
  explicit OfferReader(uint64_t offer) : offer_(offer), listingEnd_(Clock::now() + kListingLimit) {}

  // One MIME type's bytes; none when refused, cut short or past a bound. `silent` tells
  // whether the owner said nothing for kSilenceLimit (then its other names for the same
  // data are not asked: it would be silent again).
  std::optional<std::string> read(const std::string& mime, bool* silent = nullptr) {
    if (silent) *silent = false;
    std::lock_guard lock(mutex_);
    if (Clock::now() >= listingEnd_ || bytesRead_ >= kListingBytes) return std::nullopt;
    const int fd = SelectionThread::instance().receive(offer_, mime);
    if (fd < 0) return std::nullopt;
    const auto end = std::min(listingEnd_, Clock::now() + kTypeLimit);
    std::string data;
    bool complete = false;
    char buffer[64 * 1024];
    for (;;) {
      pollfd in{fd, POLLIN, 0};
      const int wait = std::min(remainingMs(end), static_cast<int>(kSilenceLimit.count()));
      const int ready = ::poll(&in, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0 && silent) *silent = true;
      if (ready <= 0) break;  // silent for too long, or out of time
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) break;
      if (n == 0) {
        complete = true;
        break;
      }
      if (bytesRead_ + data.size() + static_cast<std::size_t>(n) > kListingBytes) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    bytesRead_ += data.size();
    if (!complete) return std::nullopt;
    return data;
  }

 private:
  std::mutex mutex_;
  uint64_t offer_;
  Clock::time_point listingEnd_;
  std::size_t bytesRead_ = 0;
};

// Another client's selection as one item: types from its MIME types, bytes read when asked.
class SelectionItem final : public Item {
 public:
  SelectionItem(std::shared_ptr<OfferReader> reader, std::vector<TypeMimes> types)
      : reader_(std::move(reader)), types_(std::move(types)) {}
  std::vector<std::string> types() const override {
    std::vector<std::string> list;
    for (const auto& t : types_) list.push_back(t.type);
    return list;
  }
  std::optional<std::string> dataForType(const std::string& type) const override {
    auto it = std::find_if(types_.begin(), types_.end(), [&](const auto& t) { return t.type == type; });
    if (it == types_.end()) return std::nullopt;
    for (const std::string& mime : it->mimes) {
      bool silent = false;
      if (auto bytes = reader_->read(mime, &silent)) return bytes;
      if (silent) break;
    }
    return std::nullopt;
  }
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }

 private:
  std::shared_ptr<OfferReader> reader_;
  std::vector<TypeMimes> types_;
};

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
      items.push_back(std::make_shared<SelectionItem>(std::make_shared<OfferReader>(listing->offer), std::move(types)));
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
