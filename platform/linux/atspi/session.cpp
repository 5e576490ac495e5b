// The libatspi session (see session.h).
#include "session.h"

#include "trust.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The context libatspi dispatches on, which nothing iterates but libatspi's own waits.
GMainContext* gContext = nullptr;
// libatspi's connection to the accessibility bus: an application's `bus` until libatspi
// has opened the application's own connection.
DBusConnection* gBus = nullptr;
// The desktop, held from the connection on: its children are the applications met.
AtspiAccessible* gDesktop = nullptr;
// Applications whose own connection is on our context (each holds one reference, so no
// other application can take its address). libatspi keeps every application it met for
// the process's life, so these references keep nothing alive that would go.
std::unordered_set<AtspiApplication*> gSettled;
// Applications met through an accessible that have no connection of their own yet (libatspi
// opens it when their answer to GetApplicationBusAddress is dispatched), each with one
// reference; few at a time.
std::vector<AtspiApplication*> gWaiting;

// The read under way: its deadline, the number of reads nested in it, whether a call was
// refused for time, and the call bound libatspi was last given.
Clock::time_point gReadDeadline{};
int gReadDepth = 0;
bool gReadExpired = false;
std::chrono::milliseconds gTimeout = kCallLimit;

void setTimeout(std::chrono::milliseconds timeout) {
  if (timeout == gTimeout) return;
  gTimeout = timeout;
  atspi_set_timeout(static_cast<gint>(timeout.count()), static_cast<gint>(timeout.count()));
}

// The match rules libatspi adds at atspi_init for its cache and event listeners. Nothing
// here listens to events or reads libatspi's cache (no cache mask, no event loop), and each
// broadcast would make libatspi meet its sender: open a connection to it that nothing here
// may ever reach again to move off the default context (its root need not be among the
// desktop's children). Without them the bus sends us none of these signals.
constexpr const char* kEventRules[] = {
    "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
    "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
};

bool connect() {
  if (!isProcessTrusted()) return false;
  if (atspi_init() > 1) return false;
  gBus = atspi_get_a11y_bus();
  if (!gBus) return false;
  for (const char* rule : kEventRules) dbus_bus_remove_match(gBus, rule, nullptr);
  gContext = g_main_context_new();
  atspi_set_main_context(gContext);
  atspi_set_timeout(static_cast<gint>(kCallLimit.count()), static_cast<gint>(kCallLimit.count()));
  gTimeout = kCallLimit;
  // No cache mask is set and no event loop runs, so libatspi answers no read from its cache
  // (only the interfaces an object implements, which never change, stay cached): every
  // read asks the application. (A mask without states would also make libatspi's own
  // signal handlers ask for states while it dispatches, which deadlocks its connection.)
  return true;
}

// Moves `app`'s own connection onto our context when libatspi has opened it. True when
// nothing is left to wait for: moved now or before, or the application is gone (libatspi
// drops its connection then).
bool rehome(AtspiApplication* app) {
  if (!app || gSettled.count(app)) return true;
  if (!app->bus) return true;
  if (app->bus == gBus) return false;
  atspi_dbus_connection_setup_with_g_main(app->bus, gContext);
  gSettled.insert(static_cast<AtspiApplication*>(g_object_ref(app)));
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
  if (gConnected) return dbus_connection_get_is_connected(gBus);
  const auto now = Clock::now();
  if (now < gRefusedUntil) return false;
  gConnected = connect();
  if (!gConnected) gRefusedUntil = Clock::now() + kRefusalHold;
  return gConnected;
}

AtspiAccessible* Session::desktop() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop && !gDesktop) gDesktop = static_cast<AtspiAccessible*>(g_object_ref(desktop));
  settle();
  return desktop;
}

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

void Session::settle() {
  if (!gContext) return;
  if (gDesktop && gDesktop->children) {
    for (guint i = 0; i < gDesktop->children->len; ++i) {
      // libatspi may size the array before it fills every place.
      auto* root = static_cast<AtspiAccessible*>(g_ptr_array_index(gDesktop->children, i));
      if (root) rehome(root->parent.app);
    }
  }
  if (gWaiting.empty()) return;
  auto done = std::remove_if(gWaiting.begin(), gWaiting.end(), [](AtspiApplication* app) {
    if (!rehome(app)) return false;
    g_object_unref(app);
    return true;
  });
  gWaiting.erase(done, gWaiting.end());
}

void Session::meet(AtspiAccessible* object) {
  if (!object || !gContext) return;
  AtspiApplication* app = object->parent.app;
  if (rehome(app) || std::find(gWaiting.begin(), gWaiting.end(), app) != gWaiting.end()) return;
  gWaiting.push_back(static_cast<AtspiApplication*>(g_object_ref(app)));
}

Session::Read::Read() {
  if (gReadDepth++ > 0) return;
  gReadDeadline = Clock::now() + kReadLimit;
  gReadExpired = false;
}

Session::Read::~Read() {
  if (--gReadDepth > 0) return;
  // The next read's lookups (an object's interfaces) get the whole bound again.
  setTimeout(kCallLimit);
}

bool Session::Read::expired() const { return gReadExpired; }

std::chrono::milliseconds Session::nextCallLimit() {
  if (gReadDepth == 0) return kCallLimit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gReadDeadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) {
    gReadExpired = true;
    return std::chrono::milliseconds::zero();
  }
  const auto limit = std::min(left, kCallLimit);
  setTimeout(limit);
  return limit;
}

}  // namespace platform::linuxdesk::ax
