// The real Linux desktop's backend: declarations shared by its mechanisms. Each mechanism
// (one folder: pulse/, secret/, upower/, gio/, atspi/, x11/, ...) defines functions with
// exactly the public signatures in `platform::linuxdesk::<service>` (declared below for
// every service) and puts them into the table in backend.cpp; what no mechanism provides
// yet comes from `platform::linuxdesk::unavailable::<service>` (unavailable.cpp). Not
// installed.
#pragma once

#include "backend.h"

namespace platform::linuxdesk {
#include "service_declarations.h"
}  // namespace platform::linuxdesk

namespace platform::linuxdesk::unavailable {
#include "service_declarations.h"
}  // namespace platform::linuxdesk::unavailable
