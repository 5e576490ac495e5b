// The AT-SPI session (see session.h).
#include "session.h"

#include "quiet_context.h"
#include "trust.h"

#include <cstdlib>
#include <iterator>
#include <unordered_map>

namespace platform::linuxdesk::ax {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ax::AXError;

GObjectPtr<GDBusConnection> gBus;
// Applications' own connections (an application's bridge may offer one: its
// GetApplicationBusAddress), by bus name: null when none was offered or it could not be
// opened, then the application is called through the bus. Asked once per application.
std::unordered_map<std::string, GObjectPtr<GDBusConnection>> gPeers;
constexpr std::size_t kPeersKept = 1000;
Clock::time_point gRefusedUntil{};
// Bus names of applications that timed out, with the time their hold ends.
std::unordered_map<std::string, Clock::time_point> gFrozen;
// The interfaces of the objects met, by bus name and path. Bus names are never reused on a
// bus, so an entry is never wrong, only unused once its application is gone: the map is
// emptied when it grows past kInterfacesKept.
std::unordered_map<std::string, uint32_t> gInterfaces;
constexpr std::size_t kInterfacesKept = 50000;

// After a refusal, the bus is asked again only after this long: a missing bus must not
// cost a trust check (up to 2 s) on every read of a walk.
constexpr std::chrono::milliseconds kRefusalHold{500};

// The read under way: its deadline, the number of reads nested in it, whether a call was
// refused for time.
Clock::time_point gReadDeadline{};
int gReadDepth = 0;
bool gReadExpired = false;

std::string interfacesKey(const Object& object) { return object.bus + '\n' + object.path; }

// The accessibility bus's address: AT_SPI_BUS_ADDRESS when set, else the bus launcher's.
std::string busAddress(const Deadline& deadline) {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  auto session = openBus(G_BUS_TYPE_SESSION, deadline, nullptr);
  if (!session) return {};
  VariantPtr reply = call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                          G_VARIANT_TYPE("(s)"), deadline, nullptr);
  closeConnection(session);
  if (!reply) return {};
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address ? address : "";
}

GObjectPtr<GDBusConnection> connect() {
  QuietContext quiet;
  if (!isProcessTrusted()) return nullptr;
  Deadline deadline(kTrustCheckLimit);
  const std::string address = busAddress(deadline);
  if (address.empty()) return nullptr;
  return openAddress(address, deadline, nullptr);
}

// The own connection of the application on `app`, opening it the first time (each step
// bounded by `limit`); null when it has none, and then it is called through the bus. Only
// a local socket is taken: an application names any address it likes.
GDBusConnection* peerOf(const std::string& app, std::chrono::milliseconds limit) {
  if (auto it = gPeers.find(app); it != gPeers.end()) {
    if (it->second && g_dbus_connection_is_closed(it->second.get())) it->second.reset();
    return it->second.get();
  }
  if (gPeers.size() >= kPeersKept) {
    for (auto it = gPeers.begin(); it != gPeers.end();)
      it = !it->second || g_dbus_connection_is_closed(it->second.get()) ? gPeers.erase(it) : std::next(it);
  }
  GObjectPtr<GDBusConnection>& peer = gPeers[app];
  GError* raw = nullptr;
  const auto start = Clock::now();
  GVariant* reply = g_dbus_connection_call_sync(gBus.get(), app.c_str(), kRootPath, "org.a11y.atspi.Application",
                                                "GetApplicationBusAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()),
                                                nullptr, &raw);
  ErrorPtr error(raw);
  // An application that does not answer is held as frozen, as for any call.
  if (Clock::now() - start >= kCallLimit * 9 / 10) Session::outcome(app, error.get(), Clock::now() - start);
  if (!reply) return nullptr;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  const std::string local = address && g_str_has_prefix(address, "unix:") ? address : "";
  g_variant_unref(reply);
  if (local.empty()) return nullptr;
  QuietContext quiet;
  Deadline deadline(limit);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      local.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, deadline.cancellable(), nullptr);
  if (!connection) return nullptr;
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  peer.reset(connection);
  return connection;
}

}  // namespace

std::recursive_mutex& Session::lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool Session::ready() {
  {
    QuietContext quiet;  // the closed connections' notices, drained
  }
  if (gBus && !g_dbus_connection_is_closed(gBus.get())) return true;
  gBus.reset();
  gPeers.clear();
  if (Clock::now() < gRefusedUntil) return false;
  gBus = connect();
  if (!gBus) gRefusedUntil = Clock::now() + kRefusalHold;
  return gBus != nullptr;
}

GDBusConnection* Session::bus() { return gBus.get(); }

bool Session::frozen(const std::string& busName) {
  auto it = gFrozen.find(busName);
  if (it == gFrozen.end()) return false;
  if (Clock::now() < it->second) return true;
  gFrozen.erase(it);
  return false;
}

AXError Session::outcome(const std::string& busName, const GError* error, Clock::duration elapsed) {
  // A call that used up its bound met an application that does not answer, whatever the
  // reply says.
  if (elapsed >= kCallLimit * 9 / 10) {
    if (!busName.empty()) gFrozen[busName] = Clock::now() + kFrozenHold;
    return platform::ax::kAXErrorCannotComplete;
  }
  if (!error) return platform::ax::kAXErrorSuccess;
  // Otherwise: gone when its bus name has no owner any more (the bus daemon answers that,
  // never the application), else a failure of this one call.
  if (!busName.empty() && !processOf(busName)) return platform::ax::kAXErrorInvalidUIElement;
  return platform::ax::kAXErrorCannotComplete;
}

Session::Read::Read() {
  if (gReadDepth++ > 0) return;
  gReadDeadline = Clock::now() + kReadLimit;
  gReadExpired = false;
}

Session::Read::~Read() { --gReadDepth; }

bool Session::Read::expired() const { return gReadExpired; }

std::chrono::milliseconds Session::nextCallLimit() {
  if (gReadDepth == 0) return kCallLimit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gReadDeadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) {
    gReadExpired = true;
    return std::chrono::milliseconds::zero();
  }
  return std::min(left, kCallLimit);
}

std::optional<uint32_t> Session::knownInterfaces(const Object& object) {
  auto it = gInterfaces.find(interfacesKey(object));
  if (it == gInterfaces.end()) return std::nullopt;
  return it->second;
}

void Session::keepInterfaces(const Object& object, uint32_t interfaces) {
  if (gInterfaces.size() >= kInterfacesKept) gInterfaces.clear();
  gInterfaces[interfacesKey(object)] = interfaces;
}

std::optional<int32_t> processOf(const std::string& busName) {
  GDBusConnection* bus = Session::bus();
  if (!bus || busName.empty()) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", busName.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(kCallLimit.count()), nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<int32_t>(pid);
}

VariantPtr Caller::call(const Object& object, const char* interface, const char* method, GVariant* parameters,
                        const GVariantType* replyType) {
  return invoke(object, interface, method, parameters, replyType, nullptr);
}

VariantPtr Caller::callIfPresent(const Object& object, const char* interface, const char* method,
                                 GVariant* parameters, const GVariantType* replyType, bool* missing) {
  *missing = false;
  return invoke(object, interface, method, parameters, replyType, missing);
}

VariantPtr Caller::invoke(const Object& object, const char* interface, const char* method, GVariant* parameters,
                          const GVariantType* replyType, bool* missing) {
  // The parameters are floating: taken here whether or not the call is made.
  VariantPtr owned(parameters ? g_variant_ref_sink(parameters) : nullptr);
  GDBusConnection* bus = Session::bus();
  if (!bus || object.null()) return refused();
  if (!app_.empty() && Session::frozen(app_)) return refused();
  auto limit = Session::nextCallLimit();
  if (limit == std::chrono::milliseconds::zero()) return refused();
  // An object of the application called, on its own connection when it has one (one hop
  // instead of two through the bus daemon).
  GDBusConnection* connection = bus;
  const char* destination = object.bus.c_str();
  if (!app_.empty() && object.bus == app_) {
    if (GDBusConnection* peer = peerOf(app_, limit)) {
      connection = peer;
      destination = nullptr;
    }
    if (Session::frozen(app_)) return refused();
    limit = Session::nextCallLimit();
    if (limit == std::chrono::milliseconds::zero()) return refused();
  }
  GError* raw = nullptr;
  // The bus starts the registry when it is first asked for (before any application
  // registered); an application is never started.
  const GDBusCallFlags flags = object.bus == kRegistryName ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
  const auto start = Clock::now();
  GVariant* reply = g_dbus_connection_call_sync(connection, destination, object.path.c_str(), interface, method,
                                                owned.get(), replyType, flags, static_cast<int>(limit.count()),
                                                nullptr, &raw);
  ErrorPtr error(raw);
  const auto elapsed = Clock::now() - start;
  if (missing && error && elapsed < kCallLimit * 9 / 10 && g_dbus_error_is_remote_error(error.get())) {
    gchar* raw = g_dbus_error_get_remote_error(error.get());
    const std::string name = raw ? raw : "";
    g_free(raw);
    if (name == "org.freedesktop.DBus.Error.UnknownMethod" || name == "org.freedesktop.DBus.Error.UnknownInterface") {
      *missing = true;
      return nullptr;
    }
  }
  const AXError code = Session::outcome(app_, error.get(), elapsed);
  if (code != platform::ax::kAXErrorSuccess) {
    if (reply) g_variant_unref(reply);
    return refused(code);
  }
  return VariantPtr(reply);
}

VariantPtr Caller::property(const Object& object, const char* interface, const char* name, const GVariantType* type) {
  VariantPtr reply = call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                          G_VARIANT_TYPE("(v)"));
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  VariantPtr value(inner);
  if (!value || !g_variant_is_of_type(value.get(), type)) return refused();
  return value;
}

}  // namespace platform::linuxdesk::ax
