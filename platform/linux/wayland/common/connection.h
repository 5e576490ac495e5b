// A connection to the Wayland compositor of the session (libwayland-client), with every
// wait bounded: libwayland's own roundtrip and dispatch block for as long as the server
// stays silent, so the platform layer never calls them. Each user owns its connection and
// talks on one thread at a time. Nothing process-wide is installed (libwayland's log
// handler stays the host's).
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::wayland {

using Clock = std::chrono::steady_clock;

// One global the compositor offers.
struct Global {
  std::string interface;
  uint32_t name;
  uint32_t version;
};

class Connection {
 public:
  // Connects to $WAYLAND_DISPLAY (a name in $XDG_RUNTIME_DIR or a full path) and lists the
  // globals (one bounded roundtrip). ok() is false when there is no compositor to reach or
  // it does not answer by `deadline`.
  explicit Connection(Clock::time_point deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return display_ != nullptr && registry_ != nullptr && !broken_; }
  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  const Global* find(const char* interface) const;
  // Binds a global at min(offered, wanted) version; null when absent.
  void* bind(const Global& global, const wl_interface* interface, uint32_t wanted);

  // Sends what is queued and serves events until `done()` is true; false when the deadline
  // passes first or the connection breaks (then ok() is false for good).
  bool dispatchUntil(Clock::time_point deadline, const std::function<bool()>& done);
  // Waits until the compositor has handled every request sent so far, its events served.
  bool roundtrip(Clock::time_point deadline);
  // Serves the events already received, without waiting (after poll saw the fd readable:
  // reads them first). False when the connection broke.
  bool dispatchReady();
  // Sends what is queued without waiting; false when the connection broke.
  bool flush();
  int fd() const { return display_ ? wl_display_get_fd(display_) : -1; }

  // The registry's listener.
  static void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version);
  static void onGlobalRemove(void* data, wl_registry*, uint32_t name);

 private:
  bool dispatchOnce(Clock::time_point deadline);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  bool broken_ = false;
};

// The name the session's compositor is reached by ($WAYLAND_DISPLAY, else "wayland-0").
std::string displayName();

}  // namespace platform::linuxdesk::wayland
