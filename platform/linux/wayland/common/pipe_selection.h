// Reading another client's selection through pipes, with the bounds every Linux clipboard
// keeps (the X11 clipboard's): for each MIME type the owner is asked for, a pipe whose read
// end the caller drains on its own thread.
//   - an owner that writes nothing for kSilenceLimit makes that type unreadable (its other
//     MIME names for the same type are not tried);
//   - one type takes at most kTypeLimit;
//   - one listing's reads share kListingLimit and kListingBytes; past either, what is left
//     is unreadable.
// The data-control clipboard (datacontrol/) opens its pipes with a data offer's `receive`,
// mutter's (mutter/) with RemoteDesktop's SelectionRead. Not installed.
#pragma once

#include "wayland/common/mime_types.h"

#include <platform/pasteboard.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::wayland {

inline constexpr std::chrono::milliseconds kSilenceLimit{1000};
inline constexpr std::chrono::milliseconds kTypeLimit{20000};
inline constexpr std::chrono::milliseconds kListingLimit{60000};
inline constexpr std::size_t kListingBytes = std::size_t{512} << 20;  // 512 MiB

// One listing's reads: how a MIME type's pipe is opened and the bounds they share.
class PipeListing {
 public:
  // `open` answers the read end of a pipe the owner writes the MIME type into, or -1 (the
  // selection changed, the owner or compositor is gone). The reader closes it.
  using Opener = std::function<int(const std::string& mime)>;
  explicit PipeListing(Opener open);

  // One MIME type's bytes; none when refused, cut short or past a bound. `silent` tells
  // whether the owner said nothing for kSilenceLimit (then its other names for the same
  // data are not asked: it would be silent again).
  std::optional<std::string> read(const std::string& mime, bool* silent = nullptr);

 private:
  std::mutex mutex_;
  Opener open_;
  std::chrono::steady_clock::time_point listingEnd_;
  std::size_t bytesRead_ = 0;
};

// Another client's selection as one item: its types from the MIME types it offers, bytes
// read when asked (each type's MIME names best first, until one answers or one is silent).
class PipeSelectionItem final : public platform::pasteboard::Item {
 public:
  PipeSelectionItem(std::shared_ptr<PipeListing> listing, std::vector<TypeMimes> types)
      : listing_(std::move(listing)), types_(std::move(types)) {}
  std::vector<std::string> types() const override;
  std::optional<std::string> dataForType(const std::string& type) const override;
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }

 private:
  std::shared_ptr<PipeListing> listing_;
  std::vector<TypeMimes> types_;
};

}  // namespace platform::linuxdesk::wayland
