// AT-SPI roles as the role strings the libraries expect, in one table (docs/linux.md
// lists it). A role without an entry passes through as its AT-SPI name ("check box").
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>

namespace platform::linuxdesk::ax {

// The role string of an element with `role`; `multiLine` tells a text area from a field.
std::string roleString(AtspiRole role, bool multiLine);

// The subrole, where the table gives one (a password field, a dialog).
std::optional<std::string> subroleString(AtspiRole role);

}  // namespace platform::linuxdesk::ax
