// The real Linux desktop's backend: declarations shared by its mechanisms. Each mechanism
// (one folder: pulse/, secret/, upower/, gio/, atspi/, x11/, wayland/, ...) defines
// functions with exactly the public signatures in `platform::linuxdesk::<service>`
// (declared below for every service) and puts them into the tables in backend.cpp. A
// mechanism answers "not there" itself, as its interface documents it, when its system
// service is missing; a service the session has no mechanism for at all (X11's on a
// Wayland session) takes `platform::linuxdesk::unavailable::<service>` (unavailable.cpp),
// the one place those answers come from. Not installed.
#pragma once

#include "backend.h"

namespace platform::linuxdesk {
#include "service_declarations.h"
}  // namespace platform::linuxdesk

namespace platform::linuxdesk::unavailable {
#include "service_declarations.h"
}  // namespace platform::linuxdesk::unavailable
