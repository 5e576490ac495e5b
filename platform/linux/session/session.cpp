#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::linuxdesk::session {

namespace {
bool set(const char* value) { return value != nullptr && *value != '\0'; }
}  // namespace

Choice decide(const char* dnDisplay, const char* waylandDisplay, const char* sessionType) {
  bool unknown = false;
  if (set(dnDisplay)) {
    if (std::strcmp(dnDisplay, "x11") == 0) return {Kind::X11, "DN_DISPLAY", false};
    if (std::strcmp(dnDisplay, "wayland") == 0) return {Kind::Wayland, "DN_DISPLAY", false};
    unknown = true;
  }
  if (set(waylandDisplay)) return {Kind::Wayland, "WAYLAND_DISPLAY", unknown};
  if (sessionType != nullptr && std::strcmp(sessionType, "wayland") == 0)
    return {Kind::Wayland, "XDG_SESSION_TYPE", unknown};
  return {Kind::X11, "default", unknown};
}

const Choice& current() {
  static const Choice choice = [] {
    const char* override = std::getenv("DN_DISPLAY");
    Choice c = decide(override, std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    if (c.unknownOverride)
      std::fprintf(stderr, "dnplatform: DN_DISPLAY=\"%s\" is not a display kind (x11, wayland); using the session's\n",
                   override);
    return c;
  }();
  return choice;
}

const char* name(Kind kind) { return kind == Kind::Wayland ? "wayland" : "x11"; }

}  // namespace platform::linuxdesk::session
