// The I/O registry's power-management services, as far as the lid state needs them: find
// a service by class, read one of its properties, release the service.
//
// Every call may run on any thread. A service handle must be released exactly once.
#pragma once

#include <platform/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform::power {

// A handle to a registry service; 0 (kIOObjectNull) is no service.
using io_service_t = uint32_t;
using kern_return_t = int32_t;

inline constexpr io_service_t kIOObjectNull = 0;
inline constexpr kern_return_t kIOReturnSuccess = 0;
inline constexpr kern_return_t kIOReturnBadArgument = static_cast<kern_return_t>(0xe00002c2);

inline constexpr const char* kRootDomainClass = "IOPMrootDomain";
// Boolean: true while the lid is closed. Machines without a lid do not have it.
inline constexpr const char* kAppleClamshellStateKey = "AppleClamshellState";

// A registry property value: a boolean, an integer, a real number or text.
using RegistryValue = std::variant<bool, int64_t, double, std::string>;

// The first service of that class, retained for the caller; kIOObjectNull when none.
PLATFORM_API io_service_t getMatchingService(const std::string& className);

// A copy of the service's property, or none when it has no such property (or the handle
// is not a live service).
PLATFORM_API std::optional<RegistryValue> createCFProperty(io_service_t service, const std::string& key);

// Releases a handle from getMatchingService.
PLATFORM_API kern_return_t objectRelease(io_service_t service);

}  // namespace platform::power
