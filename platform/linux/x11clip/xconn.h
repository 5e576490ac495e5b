// One private X connection (XCB) with bounded waits: the clipboard's reader and owner each
// hold their own, so a hung selection owner or a dead server never blocks anyone else and
// nothing process-wide (Xlib's error handlers, its exit on I/O errors) is involved.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform::linuxdesk::x11clip {

using Clock = std::chrono::steady_clock;

// Frees what XCB hands out with malloc.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, FreeDeleter>;

inline constexpr std::chrono::milliseconds kConnectLimit{1000};

// A connection to $DISPLAY with one InputOnly window of ours (property changes selected).
class XConnection {
 public:
  // Connects now, waiting for the server's setup until `deadline` (kConnectLimit from now
  // by default); `ok()` is false when DISPLAY is unset or the server cannot be reached or
  // does not answer in time. A server that accepts the connection but never answers holds
  // one helper thread until it answers or goes away; while one such connection is pending,
  // further connections to that display fail at once.
  XConnection();
  explicit XConnection(Clock::time_point deadline);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool ok() const;
  xcb_connection_t* raw() const { return c_; }
  xcb_window_t window() const { return window_; }
  xcb_window_t root() const { return root_; }
  int fd() const;

  // The atom of a name (interned once per connection); XCB_ATOM_NONE on failure.
  xcb_atom_t atom(const std::string& name, const Clock::time_point& deadline);
  // The name of an atom; empty on failure.
  std::string atomName(xcb_atom_t atom, const Clock::time_point& deadline);

  // The next event, waiting until `deadline`; none at the deadline or when the connection broke.
  XPtr<xcb_generic_event_t> nextEvent(const Clock::time_point& deadline);

  // Waits for the reply of request `sequence` until `deadline`; none on error or timeout.
  void* reply(unsigned int sequence, const Clock::time_point& deadline);
  template <typename R>
  XPtr<R> replyAs(unsigned int sequence, const Clock::time_point& deadline) {
    return XPtr<R>(static_cast<R*>(reply(sequence, deadline)));
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_window_t root_ = 0;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace platform::linuxdesk::x11clip
