#include "pipe_selection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::linuxdesk::wayland {

namespace {
using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}
}  // namespace

PipeListing::PipeListing(Opener open) : open_(std::move(open)), listingEnd_(Clock::now() + kListingLimit) {}

std::optional<std::string> PipeListing::read(const std::string& mime, bool* silent) {
  if (silent) *silent = false;
  std::lock_guard lock(mutex_);
  if (Clock::now() >= listingEnd_ || bytesRead_ >= kListingBytes) return std::nullopt;
  const int fd = open_(mime);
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

std::vector<std::string> PipeSelectionItem::types() const {
  std::vector<std::string> list;
  for (const auto& t : types_) list.push_back(t.type);
  return list;
}

std::optional<std::string> PipeSelectionItem::dataForType(const std::string& type) const {
  auto it = std::find_if(types_.begin(), types_.end(), [&](const auto& t) { return t.type == type; });
  if (it == types_.end()) return std::nullopt;
  for (const std::string& mime : it->mimes) {
    bool silent = false;
    if (auto bytes = listing_->read(mime, &silent)) return bytes;
    if (silent) break;
  }
  return std::nullopt;
}

std::optional<std::vector<std::shared_ptr<platform::pasteboard::Item>>> PipePasteboard::pasteboardItems() {
  auto listing = clipboard_.listing();
  if (!listing) return std::nullopt;
  std::vector<std::shared_ptr<platform::pasteboard::Item>> items;
  if (listing->ours) {
    if (!listing->ours->entries.empty()) items.push_back(std::make_shared<clip::OwnItem>(std::move(*listing->ours)));
    return items;
  }
  if (listing->selection == 0) return items;  // nobody owns the clipboard: it is empty
  auto types = typesForMimes(listing->mimes);
  if (!types.empty()) {
    auto reader = std::make_shared<PipeListing>(
        [&clipboard = clipboard_, selection = listing->selection](const std::string& mime) {
          return clipboard.open(selection, mime);
        });
    items.push_back(std::make_shared<PipeSelectionItem>(std::move(reader), std::move(types)));
  }
  return items;
}

long PipePasteboard::clearContents() {
  clipboard_.clear();
  return clipboard_.changeCount();
}

bool PipePasteboard::writeObjects(const std::vector<std::shared_ptr<platform::pasteboard::Item>>& items) {
  return clipboard_.own(clip::merged(items));
}

bool PipePasteboard::setDataForType(const std::string& data, const std::string& type) {
  return clipboard_.add(type, std::make_shared<const std::string>(data));
}

std::optional<std::string> PipePasteboard::stringForType(const std::string& type) {
  auto items = pasteboardItems();
  if (!items || items->empty()) return std::nullopt;
  return items->front()->dataForType(type);
}

}  // namespace platform::linuxdesk::wayland
