#include "access.h"

#include "session/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::linuxdesk::evdev {

namespace {

constexpr const char* kGrantInput =
    "add the user to the input group (usermod -aG input USER, then log in again), or install a udev rule that "
    "gives the user the keyboards' /dev/input/event* nodes";
constexpr const char* kGrantUinput =
    "install the udev rule KERNEL==\"uinput\", SUBSYSTEM==\"misc\", GROUP=\"input\", MODE=\"0660\" "
    "(and load the uinput module) so that the input group may write /dev/uinput";

}  // namespace

Access probe() {
  Access access;
  int refused = 0;
  int opened = 0;
  if (DIR* dir = ::opendir("/dev/input")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
      const std::string node = std::string("/dev/input/") + entry->d_name;
      const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ++opened;
        ::close(fd);
      } else if (errno == EACCES || errno == EPERM) {
        ++refused;
      }
    }
    ::closedir(dir);
  }
  access.readable = refused == 0;
  const int uinput = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int uinputError = uinput < 0 ? errno : 0;
  if (uinput >= 0) ::close(uinput);
  access.writable = uinput >= 0;
  std::string missing;
  std::string remedy;
  if (!access.readable) {
    missing = "the input devices (/dev/input/event*) cannot be read by this user (" + std::to_string(refused) +
              " of " + std::to_string(refused + opened) + " refused)";
    remedy = kGrantInput;
  }
  if (!access.writable) {
    if (!missing.empty()) missing += "; ";
    missing += uinputError == ENOENT || uinputError == ENODEV
                   ? std::string("/dev/uinput is missing (the uinput module is not loaded)")
                   : std::string("/dev/uinput cannot be written by this user");
    if (!remedy.empty()) remedy += "; and ";
    remedy += kGrantUinput;
  }
  access.missing = missing;
  access.remedy = remedy;
  return access;
}

Monitor decide(const char* override, bool waylandSession, bool* unknownOverride) {
  if (unknownOverride) *unknownOverride = false;
  if (override != nullptr && *override != '\0') {
    if (std::strcmp(override, "evdev") == 0) return Monitor::Evdev;
    if (std::strcmp(override, "x11") == 0) {
      if (!waylandSession) return Monitor::X11;
    } else if (unknownOverride) {
      *unknownOverride = true;
    }
  }
  return waylandSession ? Monitor::Evdev : Monitor::X11;
}

Monitor monitor() {
  static const Monitor chosen = [] {
    const char* override = std::getenv("DN_KEYBOARD_MONITOR");
    bool unknown = false;
    const Monitor m = decide(override, session::isWayland(), &unknown);
    if (unknown)
      std::fprintf(stderr,
                   "dnplatform: DN_KEYBOARD_MONITOR=\"%s\" is not a keyboard monitor (evdev, x11); using the "
                   "session's\n",
                   override);
    return m;
  }();
  return chosen;
}

}  // namespace platform::linuxdesk::evdev
