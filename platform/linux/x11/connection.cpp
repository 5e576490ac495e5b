// The shared X connection, its error handlers and property reads (see connection.h).
#include "connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <map>

namespace platform::linuxdesk::x11 {

namespace {

// Guards the map behind errors(). Xlib runs recordError on whichever thread meets the error, and
// several connections share the map.
std::mutex errorsMutex;
std::map<Display*, std::vector<int>>& errors() {
  static std::map<Display*, std::vector<int>> byDisplay;
  return byDisplay;
}

// Protocol errors are answers, not faults: a window that closed under us, a grab another
// client holds. Recorded for whoever asked; never fatal.
int recordError(Display* display, XErrorEvent* event) {
  std::lock_guard lock(errorsMutex);
  errors()[display].push_back(event->error_code);
  return 0;
}

// Xlib's default prints and exits the process when the server goes away; the host must
// outlive its desktop. Quiet here; the exit handler below keeps the process alive.
int quietIoError(Display*) { return 0; }

// Xlib calls this where it would otherwise exit the process. It writes through the pointer given
// to survivesServerLoss, so that bool must outlive the connection.
void markDead(Display*, void* deadFlag) { *static_cast<bool*>(deadFlag) = true; }

// The mutex is held for a Lease's whole life, so it also covers `dead`, which markDead sets from
// inside an Xlib call.
struct Shared {
  std::mutex mutex;
  Display* display = nullptr;
  bool dead = false;
};

Shared& shared() {
  static Shared* instance = new Shared;  // lives as long as the process: leases may outlive statics
  return *instance;
}

}  // namespace

void installErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Xlib wants this before its other calls, since taps use their connections from several
    // threads.
    XInitThreads();
    XSetErrorHandler(&recordError);
    XSetIOErrorHandler(&quietIoError);
  });
}

// Unlike the two handlers above, this one belongs to a single connection and must be set again
// after each XOpenDisplay.
void survivesServerLoss(Display* display, bool* deadFlag) { XSetIOErrorExitHandler(display, &markDead, deadFlag); }

std::vector<int> takeErrors(Display* display) {
  std::lock_guard lock(errorsMutex);
  auto found = errors().find(display);
  if (found == errors().end()) return {};
  std::vector<int> taken = std::move(found->second);
  errors().erase(found);
  return taken;
}

// The lock is taken before any shared state is read and stays held even when no display opens. A
// thread must not create a second Lease while it holds one: the mutex is not recursive.
Lease::Lease() : lock_(shared().mutex) {
  Shared& s = shared();
  if (s.display && s.dead) {
    XCloseDisplay(s.display);
    // The pointer serves only as a map key here. Dropping its errors keeps a new connection at the
    // same address from inheriting them.
    takeErrors(s.display);
    s.display = nullptr;
    s.dead = false;
  }
  if (!s.display) {
    installErrorHandlers();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    s.display = XOpenDisplay(name);
    if (!s.display) return;
    survivesServerLoss(s.display, &s.dead);
  }
  display_ = s.display;
}

// False creates a missing atom, so a name no client has used still gives a valid atom and the
// property simply reads as absent.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

namespace {

// Reads a whole property of one type and format; empty when absent.
std::vector<unsigned char> readProperty(Display* display, Window window, const char* name, Atom type, int format,
                                        unsigned long* items) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  *items = 0;
  // The length counts 32-bit units, so 1 << 20 asks for up to 4,194,304 bytes.
  if (XGetWindowProperty(display, window, atom(display, name), 0, 1 << 20, False, type, &actualType, &actualFormat,
                         &count, &after, &data) != Success) {
    return {};
  }
  std::vector<unsigned char> bytes;
  // An absent property also returns Success, with type None; like a wrong type or format, it
  // leaves zero items.
  if (data && actualType == type && actualFormat == format) {
    // Format 32 arrives as longs, whatever the long's width.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    // With 8-byte longs, three format-32 items copy 24 bytes; five format-8 items copy 5.
    bytes.assign(data, data + count * unit);
    *items = count;
  }
  if (data) XFree(data);
  return bytes;
}

}  // namespace

std::vector<Window> windowListProperty(Display* display, Window window, const char* name) {
  unsigned long items = 0;
  auto bytes = readProperty(display, window, name, XA_WINDOW, 32, &items);
  std::vector<Window> windows(items);
  const auto* values = reinterpret_cast<const long*>(bytes.data());
  for (unsigned long i = 0; i < items; ++i) windows[i] = static_cast<Window>(values[i]);
  return windows;
}

std::optional<Window> windowProperty(Display* display, Window window, const char* name) {
  auto windows = windowListProperty(display, window, name);
  // A stored None counts as no window.
  if (windows.empty() || windows[0] == None) return std::nullopt;
  return windows[0];
}

std::optional<uint32_t> cardinalProperty(Display* display, Window window, const char* name) {
  unsigned long items = 0;
  auto bytes = readProperty(display, window, name, XA_CARDINAL, 32, &items);
  if (items == 0) return std::nullopt;
  // The cast keeps the low 32 bits: a long of -1 becomes 4294967295.
  return static_cast<uint32_t>(reinterpret_cast<const long*>(bytes.data())[0]);
}

std::optional<std::string> utf8Property(Display* display, Window window, const char* name) {
  unsigned long items = 0;
  auto bytes = readProperty(display, window, name, atom(display, "UTF8_STRING"), 8, &items);
  // An empty string counts as absent, which sends windowTitle on to WM_NAME.
  if (items == 0) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::pair<std::string, std::string>> wmClass(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  // Copied first, because Xlib allocated both strings and they are freed below.
  std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

std::optional<std::string> windowTitle(Display* display, Window window) {
  if (auto title = utf8Property(display, window, "_NET_WM_NAME")) return title;
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return std::nullopt;
  std::string title = name;
  XFree(name);
  return title;
}

std::optional<Window> activeWindow(Display* display) {
  return windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
}

}  // namespace platform::linuxdesk::x11
