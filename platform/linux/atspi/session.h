// The process's one libatspi session. libatspi is not thread-safe and keeps one connection
// to the accessibility bus, so every call into it runs under `Session::lock()`. Its own
// dispatch runs on a private GLib main context that nothing iterates except libatspi's
// calls, so a host's GLib main loop never enters libatspi behind the lock.
//
// Applications' own connections: libatspi opens a private connection to each application
// it meets (GetApplicationBusAddress) and attaches it to GLib's *default* main context,
// the one a GLib host (Electron, GTK, or a host watching dnplatform_main_fd with
// g_unix_fd_add) iterates on its own thread, then asks the application for its cache
// (GetItems) on it; the host's thread would run libatspi's handlers beside a read. So after
// every libatspi call, still under the lock, settle() moves every such connection it can
// reach (the applications among the desktop's children, and those of the accessibles
// libatspi hands out) onto the private context. What is left: libatspi attaches a new
// application's connection while it dispatches the accessibility bus's replies inside one
// of our calls, and settle() moves it when that call returns; a host thread that iterates
// the default context in between (at most the rest of that one call; 0.3 to 27 ms for the
// calls it happened in during the test suites) could dispatch it. That window stays open:
// libatspi offers no hook between opening the connection and attaching it. libatspi also meets applications
// through the events it asks the bus for; nothing here listens to events, so those match
// rules are dropped at connection and no application is met that way.
//
// Bounds: every method call to an application waits at most kCallLimit
// (atspi_set_timeout). An application that timed out is answered "cannot complete" at once
// for kFrozenHold afterwards, so one frozen application costs one bound per read, not
// one per attribute of a walk. One read of the interface (an attribute with everything it
// needs: a list of children, the search for the focused element, the climb to the window)
// takes at most kReadLimit in all: a slowed application that answers each call in time
// but needs hundreds of them ends the read with "cannot complete" there.
#pragma once

#include <atspi/atspi.h>

#include <platform/accessibility.h>

#include <chrono>
#include <mutex>
#include <string>

namespace platform::linuxdesk::ax {

inline constexpr std::chrono::milliseconds kCallLimit{500};
inline constexpr std::chrono::milliseconds kFrozenHold{1000};
// Six calls at the edge of kCallLimit. A read of a thousand children (kChildLimit, the most
// one list gives) costs 0.3 s here and 0.6 s in a sanitizer build: inside the bound on a
// machine loaded several times over.
inline constexpr std::chrono::milliseconds kReadLimit{3000};

class Session {
 public:
  static std::recursive_mutex& lock();

  // Connects (once; again after the bus went away) when the accessibility bus is reachable
  // and accessibility is on. Call under lock(). False: the interface is unavailable.
  static bool ready();

  // The desktop (the registry's root): its children are the applications. Under lock().
  static AtspiAccessible* desktop();

  // Whether the application on `busName` recently timed out (then calls fail at once).
  static bool frozen(const std::string& busName);
  // Records the outcome of a call to `object`'s application that took `elapsed`, with
  // `error` set when it failed; the code the failure means (kAXErrorSuccess when there was
  // none). A call that used up its bound failed, whatever libatspi says.
  static platform::ax::AXError outcome(AtspiAccessible* object, GError* error, std::chrono::steady_clock::duration elapsed);

  // Moves every application connection libatspi attached to the default main context that
  // can be reached onto the private one (see above). Under lock(), after every libatspi call.
  static void settle();
  // Notes an accessible libatspi handed out: its application's own connection is moved as
  // soon as libatspi opens it, even when no accessible of it is held by then. Under lock().
  static void meet(AtspiAccessible* object);

  // One read of the interface: its calls share kReadLimit. Under lock(); a read inside
  // another is part of it.
  class Read {
   public:
    Read();
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    // Whether a call of this read was refused because its time was up.
    bool expired() const;
  };
  // The bound for the next call of the current read: kCallLimit, or less when less of the
  // read's time is left (applied through atspi_set_timeout); zero when none is left, and
  // then the read has expired. Under lock().
  static std::chrono::milliseconds nextCallLimit();
};

// Frees a GError on scope exit.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  GError** operator&() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

}  // namespace platform::linuxdesk::ax
