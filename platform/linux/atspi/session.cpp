// The libatspi session (see session.h).
#include "session.h"

#include "trust.h"

#include <unordered_map>

namespace platform::linuxdesk::ax {
namespace {

using Clock = std::chrono::steady_clock;

bool gConnected = false;
Clock::time_point gRefusedUntil{};
// Bus names of applications that timed out, with the time their hold ends.
std::unordered_map<std::string, Clock::time_point> gFrozen;

// After a refusal, the bus is asked again only after this long: a missing bus must not
// cost a trust check (up to 2 s) on every read of a walk.
constexpr std::chrono::milliseconds kRefusalHold{500};

bool connect() {
  if (!isProcessTrusted()) return false;
  if (atspi_init() > 1) return false;
  // Nothing iterates this context but libatspi's own waits for replies.
  static GMainContext* context = g_main_context_new();
  atspi_set_main_context(context);
  atspi_set_timeout(static_cast<gint>(kCallLimit.count()), static_cast<gint>(kCallLimit.count()));
  // No cache mask is set and no event loop runs, so libatspi answers no read from its cache
  // (only the interfaces an object implements, which never change, stay cached): every
  // read asks the application. (A mask without states would also make libatspi's own
  // signal handlers ask for states while it dispatches, which deadlocks its connection.)
  return true;
}

}  // namespace

std::recursive_mutex& Session::lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool Session::ready() {
  // A process connects once: libatspi cannot be set up again after its bus went away, so
  // from then on the interface is unavailable.
  if (gConnected) return dbus_connection_get_is_connected(atspi_get_a11y_bus());
  const auto now = Clock::now();
  if (now < gRefusedUntil) return false;
  gConnected = connect();
  if (!gConnected) gRefusedUntil = Clock::now() + kRefusalHold;
  return gConnected;
}

AtspiAccessible* Session::desktop() { return atspi_get_desktop(0); }

bool Session::frozen(const std::string& busName) {
  auto it = gFrozen.find(busName);
  if (it == gFrozen.end()) return false;
  if (Clock::now() < it->second) return true;
  gFrozen.erase(it);
  return false;
}

platform::ax::AXError Session::outcome(AtspiAccessible* object, GError* error, Clock::duration elapsed) {
  // A call that used up its bound met an application that does not answer, whether or not
  // libatspi reports it (a state set read gives an empty set when the call fails).
  if (elapsed >= kCallLimit * 9 / 10) {
    if (object && object->parent.app && object->parent.app->bus_name)
      gFrozen[object->parent.app->bus_name] = Clock::now() + kFrozenHold;
    return platform::ax::kAXErrorCannotComplete;
  }
  if (!error) return platform::ax::kAXErrorSuccess;
  // Otherwise: gone when its bus name has no owner any more (the bus daemon answers that,
  // never the application), else a failure of this one call.
  if (object && object->parent.app) {
    GError* pidError = nullptr;
    atspi_accessible_get_process_id(object, &pidError);
    if (pidError) {
      g_error_free(pidError);
      return platform::ax::kAXErrorInvalidUIElement;
    }
  }
  return platform::ax::kAXErrorCannotComplete;
}

}  // namespace platform::linuxdesk::ax
