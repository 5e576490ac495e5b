// Reading another client's selection through pipes, with the bounds every Linux clipboard
// keeps (the X11 clipboard's): for each MIME type the owner is asked for, a pipe whose read
// end the caller drains on its own thread.
//   - an owner that writes nothing for kSilenceLimit makes that type unreadable (its other
//     MIME names for the same type are not tried);
//   - one type takes at most kTypeLimit;
//   - one listing's reads share kListingLimit and kListingBytes; past either, what is left
//     is unreadable.
// The data-control clipboard (datacontrol/) opens its pipes with a data offer's `receive`,
// mutter's (mutter/) with RemoteDesktop's SelectionRead. Both give the pasteboard through
// PipePasteboard (below) over what they own and serve. Not installed.
#pragma once

#include "common/own_items.h"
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

// A clipboard mechanism whose selection is read through pipes: what it saw last, and what
// it owns and serves.
class PipeClipboard {
 public:
  // The selection: ours, or another owner's (a number that changes with every selection,
  // 0 when nobody owns it) with its usable MIME types in the owner's order.
  struct Listing {
    std::optional<clip::Contents> ours;
    uint64_t selection = 0;
    std::vector<std::string> mimes;
  };
  virtual ~PipeClipboard() = default;
  // None when the compositor cannot be reached.
  virtual std::optional<Listing> listing() = 0;
  // The read end of a pipe the owner of `selection` writes `mime` into; -1 when that
  // selection is gone. The caller closes it.
  virtual int open(uint64_t selection, const std::string& mime) = 0;
  virtual bool own(clip::Contents contents) = 0;
  virtual bool add(const std::string& type, std::shared_ptr<const std::string> data) = 0;
  virtual bool clear() = 0;
  virtual long changeCount() = 0;
  // Reads of our contents by clients, served so far: the read receipt.
  virtual long requestsServed() = 0;
};

// The general pasteboard over such a mechanism: the selection as one item (ours, or
// another owner's read through PipeListing), several written items merged into one.
class PipePasteboard final : public platform::pasteboard::Pasteboard {
 public:
  explicit PipePasteboard(PipeClipboard& clipboard) : clipboard_(clipboard) {}
  std::optional<std::vector<std::shared_ptr<platform::pasteboard::Item>>> pasteboardItems() override;
  long clearContents() override;
  bool writeObjects(const std::vector<std::shared_ptr<platform::pasteboard::Item>>& items) override;
  long prepareForNewContentsWithOptions(unsigned long) override { return clearContents(); }
  bool setStringForType(const std::string& text, const std::string& type) override { return setDataForType(text, type); }
  bool setDataForType(const std::string& data, const std::string& type) override;
  std::optional<std::string> stringForType(const std::string& type) override;
  long changeCount() override { return clipboard_.changeCount(); }
  std::optional<long> contentsReadCount() override { return clipboard_.requestsServed(); }

 private:
  PipeClipboard& clipboard_;
};

}  // namespace platform::linuxdesk::wayland
