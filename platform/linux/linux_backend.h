// The real Linux desktop's backend: declarations shared by its mechanisms. Each mechanism
// (one folder: pulse/, secret/, upower/, gio/, atspi/, x11/, ...) defines functions with
// exactly the public signatures in `platform::linuxdesk::<service>` (declared below for
// every service) and puts them into the table in backend.cpp, which every service
// function has an entry in. A mechanism answers "not there" itself, as its interface
// documents it, when its system service is missing. Not installed.
#pragma once

#include "backend.h"

namespace platform::linuxdesk {
#include "service_declarations.h"
}  // namespace platform::linuxdesk
