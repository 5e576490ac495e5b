// The power-management registry on a Linux desktop: the lid through UPower
// (org.freedesktop.UPower on the system bus, properties LidIsPresent and LidIsClosed).
//
// getMatchingService("IOPMrootDomain") gives a handle when UPower runs on the system bus
// (any other class: none). createCFProperty(handle, "AppleClamshellState") reads both lid
// properties at that moment: a boolean (LidIsClosed) when LidIsPresent is true and both
// are booleans; none when there is no lid, a property has another type, or UPower does not
// answer. Each call returns within 2 seconds (kUPowerCallLimit). The system bus address
// comes from DBUS_SYSTEM_BUS_ADDRESS, or the standard socket.
#pragma once

#include <platform/power.h>

#include <chrono>

namespace platform::linuxdesk::power {

using platform::power::io_service_t;
using platform::power::kern_return_t;
using platform::power::RegistryValue;

inline constexpr std::chrono::milliseconds kUPowerCallLimit{2000};

io_service_t getMatchingService(const std::string& className);
std::optional<RegistryValue> createCFProperty(io_service_t service, const std::string& key);
kern_return_t objectRelease(io_service_t service);

}  // namespace platform::linuxdesk::power
