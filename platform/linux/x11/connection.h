// One X connection of the platform layer's own, shared by the X11 mechanisms (posting,
// the window list), and the X properties they read.
//
// The connection opens lazily on the first use from $DISPLAY. When DISPLAY is unset or the
// server refuses, every use fails (no display) and the next use tries again. When the
// server goes away, Xlib's fatal I/O error no longer exits the process: the connection is
// marked dead, its users see a failure, and the next use opens a new one. Protocol errors
// (BadWindow from a window that just closed, BadAccess from a refused grab) are recorded,
// never fatal. All use is serialised by one mutex: callers hold a Lease while they talk.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::linuxdesk::x11 {

// Exclusive use of the shared connection for one scope; display() is null when there is
// no X server to talk to.
class Lease {
 public:
  Lease();
  Display* display() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_ = nullptr;
};

// Installs the process-wide error handlers once (idempotent); every X connection the
// platform layer opens calls it first.
void installErrorHandlers();

// Makes a connection's fatal I/O error leave the process alive: `*deadFlag` becomes true
// when the server goes away, and the owner closes the connection at its next use.
void survivesServerLoss(Display* display, bool* deadFlag);

// Errors seen on `display` since the last call (error codes), then forgotten. Call after
// XSync.
std::vector<int> takeErrors(Display* display);

Atom atom(Display* display, const char* name);

// Properties of a window; none when absent or the window is gone.
std::optional<Window> windowProperty(Display* display, Window window, const char* name);
std::vector<Window> windowListProperty(Display* display, Window window, const char* name);
std::optional<uint32_t> cardinalProperty(Display* display, Window window, const char* name);
std::optional<std::string> utf8Property(Display* display, Window window, const char* name);
// WM_CLASS as (instance, class).
std::optional<std::pair<std::string, std::string>> wmClass(Display* display, Window window);
// _NET_WM_NAME, else WM_NAME.
std::optional<std::string> windowTitle(Display* display, Window window);
// The window manager's active window (_NET_ACTIVE_WINDOW); none when none is active.
std::optional<Window> activeWindow(Display* display);

}  // namespace platform::linuxdesk::x11
