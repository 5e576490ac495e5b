// The process's one libatspi session. libatspi is not thread-safe and keeps one connection
// to the accessibility bus, so every call into it runs under `Session::lock()`. Its own
// dispatch runs on a private GLib main context that nothing iterates except libatspi's
// calls, so a host's GLib main loop never enters libatspi behind the lock.
//
// Bounds: every method call to an application waits at most kCallLimit
// (atspi_set_timeout). An application that timed out is answered "cannot complete" at once
// for kFrozenHold afterwards, so one frozen application costs one bound per read, not
// one per attribute of a walk.
#pragma once

#include <atspi/atspi.h>

#include <platform/accessibility.h>

#include <chrono>
#include <mutex>
#include <string>

namespace platform::linuxdesk::ax {

inline constexpr std::chrono::milliseconds kCallLimit{500};
inline constexpr std::chrono::milliseconds kFrozenHold{1000};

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
