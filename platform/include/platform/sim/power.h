// Control of the simulated power-management registry: whether the root domain service
// exists and what its lid property holds (the scenario's "power" section).
#pragma once

#include <platform/api.h>
#include <platform/power.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::sim::power {

// Replaces the registry with the one a "power" section describes (JSON text of the
// section's value). On error returns false, stores the reason, and changes nothing.
PLATFORM_API bool loadPower(std::string_view sectionJson, std::string* error = nullptr);
// The default registry: a laptop with its lid open.
PLATFORM_API void resetPower();

PLATFORM_API void setRootDomainPresent(bool present);
// The lid property's value; none removes the property (a machine without a lid).
PLATFORM_API void setClamshellState(std::optional<platform::power::RegistryValue> value);

// Service handles handed out and not yet released.
PLATFORM_API int outstandingServiceHandles();

}  // namespace platform::sim::power
