// Our side of the Wayland clipboard: a thread of the platform layer with its own
// connection to the compositor and a data-control device on the first seat (binding.h).
// It keeps the current selection's offer and its MIME types, owns the selection while the
// program's contents are on it, serves every `send` from the thread (large data written
// without blocking, as the reader takes it; other requests meanwhile go on), and counts
// selection changes into the change count.
//
// The thread starts on first use and reconnects on a later call when the compositor went
// away or was not there. Every call returns within kCommandLimit, or twice that when it
// connects first; a call that gave up never takes effect later. Reading another client's
// selection happens on the caller's thread through a pipe (selection_reader.h).
#pragma once

#include "binding.h"
#include "common/own_items.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::wayland {

inline constexpr std::chrono::milliseconds kCommandLimit{2000};
// A reader that takes nothing of a `send` for this long is given up (its pipe closed).
inline constexpr std::chrono::milliseconds kStaleTransferLimit{5000};

using clip::Contents;

// The selection as the device saw it last: ours, another client's offer, or none.
struct Listing {
  std::optional<Contents> ours;          // when we own the selection
  uint64_t offer = 0;                    // another client's selection (0: none)
  std::vector<std::string> mimes;        // its MIME types, in the owner's order
};

class SelectionThread {
 public:
  static SelectionThread& instance();
  ~SelectionThread();

  // The protocol and version bound ("wlr-data-control", 2), or none without a compositor
  // that offers data-control.
  std::optional<std::pair<std::string, uint32_t>> protocol();
  // The current selection, once the compositor's pending events are in; none without one.
  std::optional<Listing> listing();
  // The read end of a pipe the owner of offer `offer` writes `mime` into; -1 when that
  // offer is no longer the selection or the compositor is gone. The caller closes it.
  int receive(uint64_t offer, const std::string& mime);
  // Owns the selection with these contents; false when no compositor or another client
  // took it back at once.
  bool own(Contents contents);
  bool add(const std::string& type, std::shared_ptr<const std::string> data);
  // Gives up the selection (ours) or empties it; counts as a change even when it was empty.
  bool clear();
  std::optional<Contents> ownedContents();
  long changeCount();
  // `send` requests for our contents so far, the password-manager hint aside: the read receipt.
  long requestsServed() const { return served_.load(); }

 private:
  struct Impl;
  SelectionThread() = default;
  std::shared_ptr<Impl> connected();
  // Runs `job` on the thread; it calls its `done` (there or later, from an event) with the
  // answer, which returns false when the caller has given up. None when there is no thread
  // or no answer within kCommandLimit; a job whose caller gave up before it started never runs.
  template <typename T>
  std::optional<T> call(std::function<void(Impl&, std::function<bool(T)>)> job);
  void settle(Impl& impl, DataSource* source, std::optional<Contents> previous, bool accepted);

  std::mutex mutex_;
  std::shared_ptr<Impl> impl_;
  std::atomic<long> count_{0};
  std::atomic<long> served_{0};
};

}  // namespace platform::linuxdesk::wayland
