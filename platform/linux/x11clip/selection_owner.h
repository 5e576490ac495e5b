// Our side of the CLIPBOARD selection: a thread of the platform layer with its own X
// connection that owns the selection while the program's contents are on it, answers
// SelectionRequest as ICCCM says (TARGETS, TIMESTAMP, MULTIPLE, each target in its form,
// INCR for large data; anything else is refused), and counts owner changes (XFixes) into
// the change count.
//
// Ownership is taken with a server timestamp (from a zero-length property change of our
// window), never CurrentTime: a SelectionClear older than our latest ownership belongs to
// an ownership we already took back and is ignored, and requests timed before it are
// refused.
//
// The thread starts on first use and reconnects on a later call when the server went away
// or was not there. Its connection is one of its own (x11/connection.h), kept through
// missed deadlines: a late reply is dropped when it comes, and the ownership stays. Every
// call returns within kCommandLimit, connecting included; while a call's job is overdue (a
// server that stopped answering holds the thread), or while a request of the thread went
// unanswered until the thread hears from the server again (it asks every 100 ms), later
// calls fail at once; a job whose caller gave up never runs.
//
// At exit (the static destructors), contents we still own go to a clipboard manager through
// SAVE_TARGETS when one owns CLIPBOARD_MANAGER: we name our targets in the request and keep
// serving (MULTIPLE, INCR) until the manager answers, at most kSaveLimit. Only an answer
// naming our property counts as saved; a refusal, no answer or no manager leaves the
// contents to go away with the process, as with every X client. Contents marked transient
// (the dictated item) are not handed over. The exit waits at most kSaveLimit plus
// kCommandLimit for the thread, then leaves it.
#pragma once

#include "common/own_items.h"

#include "x11/connection.h"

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

using x11::Clock;
using x11::XPtr;

inline constexpr std::chrono::milliseconds kCommandLimit{2000};
inline constexpr std::chrono::milliseconds kSaveLimit{5000};
inline constexpr std::chrono::milliseconds kStaleTransferLimit{5000};
// How a hand-over at exit ended.
enum class HandOver { kNone, kNoManager, kSaved, kRefused, kNoAnswer, kTransient };

// What we serve: pasteboard types with their bytes, in order (shared with the Wayland
// clipboard: common/own_items.h).
using Contents = clip::Contents;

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
  // True while the server let a request of ours go unanswered and has not been heard since:
  // calls fail at once then (a reader on a connection of its own would wait in vain too).
  bool serverSilent() const { return silent_.load(); }

 private:
  struct Impl;
  SelectionOwner();
  // Runs `job` on the owner thread; false when it is not connected or the job did not run in time.
  bool run(std::function<bool(Impl&, Clock::time_point)> job);
  HandOver stopThread();

  // One call at a time, waited for until the call's own deadline (a gate rather than a
  // timed mutex: ThreadSanitizer does not see timed mutexes taken).
  std::mutex gateMutex_;
  std::condition_variable gateFree_;
  bool busy_ = false;
  bool enter(Clock::time_point deadline);
  void leave();
  std::shared_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<long> count_{0};
  std::atomic<long> served_{0};
  std::atomic<bool> silent_{false};
};

}  // namespace platform::linuxdesk::x11clip
