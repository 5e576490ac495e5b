// GNOME's compositor seen through its org.gnome.Mutter.RemoteDesktop interface on the
// session bus: one remote-desktop session of the process, for posting keys (keys.h) and
// for the clipboard (clipboard.h).
//
// The session lives on a private bus connection (common/bounded_bus.h) whose signals are
// served on a thread of the platform layer with a GLib main context of its own; the
// host's default main context is never used. It is created, started and given the
// clipboard (EnableClipboard) on first use, within kStartLimit, and kept. mutter makes a
// session's keyboard at its first key, which reaches no one: the start taps Shift and waits
// until the seat's clients see a keyboard (seat_keyboard.h), so no key of ours is the
// first. Until then the seat has no keyboard at all, and clients that need one to use the
// clipboard (wl-clipboard's) cannot. A session that
// closed (mutter ended, restarted or dropped it) is started again on the next call. Every
// method call has kCallLimit; a call that got no answer in time drops the session: a Stop
// goes after it on the session's own connection, so once mutter answers again it ends the
// session right after what the session had sent, releasing its keys and taking back its
// selection (then mutter's kept copy of the selection before it, if any, is the
// clipboard). The dropped session is kept until mutter is seen to have ended it (it
// answers a ping on that connection): while mutter still does not answer, calls fail
// without starting a session, and the first call it answers waits (bounded) for the
// session's keyboard to leave the seat before it starts a new session, whose keys would
// otherwise go with that keyboard. After a start or end that failed, calls for a while cost
// kQuickLimit, not a whole start, while mutter does not answer.
//
// The clipboard: SetSelection offers our MIME types; each SelectionTransfer (a client
// reads one of them) is served from a thread of its own through SelectionWrite's pipe and
// closed with SelectionWriteDone (a reader that takes nothing for kStaleTransferLimit is
// given up). SelectionOwnerChanged moves the change count and names another owner's MIME
// types, read through SelectionRead's pipe. mutter's own clipboard manager reads one type
// of every new selection at once (text/plain;charset=utf-8 for text, else the image it
// prefers) to keep it when the owner goes: that first transfer of each of our selections
// is not a read of our contents, and not counted as one. Thread-safe.
#pragma once

#include "common/own_items.h"
#include "wayland/common/pipe_selection.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::mutter {

inline constexpr const char* kBusName = "org.gnome.Mutter.RemoteDesktop";
inline constexpr std::chrono::milliseconds kStartLimit{2000};
inline constexpr std::chrono::milliseconds kCallLimit{1000};
inline constexpr std::chrono::milliseconds kStaleTransferLimit{5000};
// For this long after a session failed to start (or mutter did not answer whether it had
// ended a dropped one), a call first asks whether mutter answers within kQuickLimit, and
// fails when it does not.
inline constexpr std::chrono::milliseconds kRetryAfter{5000};
inline constexpr std::chrono::milliseconds kQuickLimit{100};

// The MIME type mutter's clipboard manager reads itself of a selection that offers `mimes`
// (its most preferred text, else image type), or empty when it reads none of them.
std::string managerReadOf(const std::vector<std::string>& mimes);

// True when org.gnome.Mutter.RemoteDesktop has an owner on the session bus (asked on a
// connection of its own, within kCallLimit).
bool offered();

class RemoteDesktop {
 public:
  static RemoteDesktop& instance();

  // The session, started when there is none; false without mutter.
  bool ready();
  // Presses or releases evdev `keycode` / X keysym `keysym`; false when the session is gone
  // or mutter did not answer (then the session is dropped and its keys released).
  bool keycode(uint32_t code, bool down);
  bool keysym(uint32_t sym, bool down);
  // Which session a key went to: a new one after a restart (its keys are not ours to release).
  uint64_t sessionNumber();

  // The selection as the session saw it last: ours, another owner's MIME types (in its
  // order) with the selection's number, or neither when nobody owns it. None without mutter.
  using Listing = wayland::PipeClipboard::Listing;
  std::optional<Listing> listing();
  // The read end of a pipe another owner writes `mime` of selection `selection` into; -1
  // when that selection is gone or mutter did not answer. A read mutter refuses while it
  // still counts the previous one as running is asked again, within kCallLimit. The
  // caller closes it.
  int read(uint64_t selection, const std::string& mime);
  bool own(clip::Contents contents);
  bool add(const std::string& type, std::shared_ptr<const std::string> data);
  // Takes our selection back; when mutter's clipboard manager then owns the clipboard with
  // its copy of ours, the listing names that copy (another owner's), else the clipboard is
  // ours and empty.
  bool clear();
  long changeCount() const { return changes_.load(); }
  // SelectionTransfers of our contents served so far, mutter's own read and the
  // password-manager hint aside: the read receipt.
  long requestsServed() const { return served_.load(); }

  struct Session;

 private:
  RemoteDesktop() = default;
  std::shared_ptr<Session> session();
  void drop(const std::shared_ptr<Session>& session);
  bool key(const char* method, uint32_t code, bool down);

  std::mutex mutex_;
  std::shared_ptr<Session> session_;
  // A dropped session mutter has not yet been seen to end (it did not answer since).
  std::shared_ptr<Session> ending_;
  std::chrono::steady_clock::time_point retryAfter_{};
  uint64_t sessions_ = 0;
  std::atomic<long> changes_{0};
  std::atomic<long> served_{0};
};

}  // namespace platform::linuxdesk::mutter
