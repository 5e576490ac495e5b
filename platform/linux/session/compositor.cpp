#include "compositor.h"

#include "mutter/remote_desktop.h"
#include "session.h"
#include "wayland/common/connection.h"
#include "wayland/datacontrol/binding.h"

#include <cstdlib>
#include <string_view>

namespace platform::linuxdesk::session {

namespace {

bool namesGnome(const char* currentDesktop) {
  if (!currentDesktop) return false;
  std::string_view rest(currentDesktop);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (rest.substr(0, colon) == "GNOME") return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

struct Decision {
  bool mutter = false;
  const char* decidedBy = nullptr;
};

const Decision& decision() {
  static const Decision made = [] {
    Decision d;
    if (!isWayland()) return d;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (namesGnome(desktop)) return Decision{true, "XDG_CURRENT_DESKTOP"};
    wayland::Connection connection(wayland::Clock::now() + kChoiceLimit);
    const bool dataControl = connection.ok() && wayland::dataControlGlobal(connection) != nullptr;
    if (!dataControl && choosesMutter(desktop, dataControl, mutter::offered())) return Decision{true, "the session bus"};
    return d;
  }();
  return made;
}

}  // namespace

bool choosesMutter(const char* currentDesktop, bool dataControl, bool remoteDesktop) {
  return namesGnome(currentDesktop) || (!dataControl && remoteDesktop);
}

bool throughMutter() { return decision().mutter; }
const char* mutterDecidedBy() { return decision().decidedBy; }

}  // namespace platform::linuxdesk::session
