// The lid through UPower on the system bus (see power.h).
#include "power.h"

#include "../common/bounded_bus.h"

#include <map>
#include <mutex>

namespace platform::linuxdesk::power {
namespace {

using namespace platform::power;

constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";

// Handles given out and not yet released: a handle names "UPower", nothing more, so the
// registry's rules (release once, a dead handle has no properties) hold as on the Mac.
struct Handles {
  std::mutex mutex;
  std::map<io_service_t, int> live;
  io_service_t next = 0x5a00;
};

Handles& handles() {
  static auto* h = new Handles;
  return *h;
}

bool isLive(io_service_t service) {
  std::lock_guard lock(handles().mutex);
  return handles().live.count(service) != 0;
}

std::optional<bool> booleanProperty(GDBusConnection* connection, const char* name, const Deadline& deadline) {
  VariantPtr value = getProperty(connection, kUPowerName, kUPowerPath, kUPowerName, name, deadline, nullptr);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

}  // namespace

io_service_t getMatchingService(const std::string& className) {
  if (className != kRootDomainClass) return kIOObjectNull;
  Deadline deadline(kUPowerCallLimit);
  auto connection = openBus(G_BUS_TYPE_SYSTEM, deadline, nullptr);
  if (!connection) return kIOObjectNull;
  // UPower answers when its name has an owner that replies to a ping.
  const bool answers = call(connection.get(), kUPowerName, kUPowerPath, "org.freedesktop.DBus.Peer", "Ping", nullptr,
                            nullptr, deadline, nullptr) != nullptr;
  closeConnection(connection);
  if (!answers) return kIOObjectNull;
  std::lock_guard lock(handles().mutex);
  io_service_t handle = handles().next++;
  if (handle == kIOObjectNull) handle = handles().next++;
  handles().live[handle] = 1;
  return handle;
}

std::optional<RegistryValue> createCFProperty(io_service_t service, const std::string& key) {
  if (key != kAppleClamshellStateKey || !isLive(service)) return std::nullopt;
  Deadline deadline(kUPowerCallLimit);
  auto connection = openBus(G_BUS_TYPE_SYSTEM, deadline, nullptr);
  if (!connection) return std::nullopt;
  std::optional<RegistryValue> result;
  if (booleanProperty(connection.get(), "LidIsPresent", deadline).value_or(false)) {
    if (const auto closed = booleanProperty(connection.get(), "LidIsClosed", deadline)) result = RegistryValue{*closed};
  }
  closeConnection(connection);
  return result;
}

kern_return_t objectRelease(io_service_t service) {
  std::lock_guard lock(handles().mutex);
  auto it = handles().live.find(service);
  if (it == handles().live.end()) return kIOReturnBadArgument;
  if (--it->second == 0) handles().live.erase(it);
  return kIOReturnSuccess;
}

}  // namespace platform::linuxdesk::power
