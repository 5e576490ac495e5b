// The capability report of the real Linux desktop (dnplatform_capabilities): the session,
// its compositor or window manager where it can be known, and for each service the
// mechanism in use or why none is available and what the user can do. JSON text; asks the
// display server (a few round trips, at most kProbeLimit in all) at every call.
#pragma once

#include <chrono>
#include <string>

namespace platform::linuxdesk::session {

inline constexpr std::chrono::milliseconds kProbeLimit{2000};

std::string capabilitiesJson();

}  // namespace platform::linuxdesk::session
