// The installed desktop entries (GIO) that name an application: what the
// workspace mechanisms (x11/ and the Wayland window lists) share to turn a
// window's names into the bundle identifier (the desktop-file id without
// ".desktop"), its name and its file. Caller's thread; GIO's own caches, no
// main context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::linuxdesk::desktop {

struct Entry {
  std::string id;  // without ".desktop"
  std::string name;
  std::string path;
};

// The entry `id`.desktop; none for an empty id or one with a '/'.
std::optional<Entry> byId(const std::string& id);
// The first entry whose StartupWMClass is `wmClass`.
std::optional<Entry> byStartupWmClass(const std::string& wmClass);
// The entry a Wayland app id names: the entry of that id, one whose
// StartupWMClass is the app id, or the entry of the id in lower case (as on X11
// for the WM_CLASS class).
std::optional<Entry> byAppId(const std::string& appId);
// `text` in ASCII lower case.
std::string lowerCase(std::string text);
// The executable of process `pid` (/proc/PID/exe), none when it cannot be read.
std::optional<std::string> executableOf(uint32_t pid);

}  // namespace platform::linuxdesk::desktop
