// Our side of the CLIPBOARD selection: a thread of the platform layer with its own X
// connection that owns the selection while the program's contents are on it, answers
// SelectionRequest (TARGETS, each target, INCR for large data; anything else is refused),
// and counts owner changes (XFixes) into the change count.
//
// The thread starts on first use and reconnects on a later call when the server went away
// or was not there. Every call returns within kCommandLimit. At exit, contents we still own
// go to a clipboard manager through SAVE_TARGETS when one owns CLIPBOARD_MANAGER (waiting
// at most kSaveLimit); without one they go away with the process, as with every X client.
#pragma once

#include "xconn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::linuxdesk::x11clip {

inline constexpr std::chrono::milliseconds kCommandLimit{2000};
inline constexpr std::chrono::milliseconds kSaveLimit{5000};
inline constexpr std::chrono::milliseconds kStaleTransferLimit{5000};

// What we serve: pasteboard types with their bytes, in order.
struct Contents {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> entries;
};

class SelectionOwner {
 public:
  static SelectionOwner& instance();
  ~SelectionOwner();

  // Owns the selection with these contents (replacing ours); false when the server is
  // unreachable or another client took it back at once.
  bool own(Contents contents);
  // Adds (or replaces) one type: in our contents when we own the selection, else as new contents.
  bool add(const std::string& type, std::shared_ptr<const std::string> data);
  // Leaves the selection without owner. False when the server is unreachable.
  bool clear();
  // Our contents when we own the selection now (after a round trip that sees any takeover).
  std::optional<Contents> ownedContents();
  // The change count once the server's pending owner changes are counted; 0 without a server.
  long changeCount();
  // Requests for our targets served so far, the password-manager hint aside (the read receipt).
  long requestsServed() const { return served_.load(); }

 private:
  struct Impl;
  SelectionOwner();
  // Runs `job` on the owner thread; false when it is not connected or the job did not run in time.
  bool run(std::function<bool(Impl&)> job);

  std::mutex mutex_;
  std::shared_ptr<Impl> impl_;
  std::atomic<long> count_{0};
  std::atomic<long> served_{0};
};

}  // namespace platform::linuxdesk::x11clip
