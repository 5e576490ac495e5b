#include "workspace.h"

#include "wayland/foreigntoplevel/toplevels.h"
#include "wayland/plasmawindows/windows.h"

namespace platform::linuxdesk::wayland::workspace {

// A compositor that does not answer in time is not asked again through another protocol:
// one bound per call.
Toplevels toplevels() {
  bool absent = false;
  if (auto windows = plasmawindows::toplevels(&absent); windows || !absent) return windows;
  return foreigntoplevel::toplevels();
}

std::string focusedAppId() {
  if (const auto windows = toplevels())
    for (const Toplevel& t : *windows)
      if (t.activated) return t.appId;
  return "";
}

std::optional<platform::workspace::RunningApplication> frontmostApplication() {
  const auto windows = toplevels();
  return windows ? frontmostOf(*windows) : std::nullopt;
}

std::vector<platform::workspace::RunningApplication> runningApplications() {
  const auto windows = toplevels();
  return windows ? runningOf(*windows) : std::vector<platform::workspace::RunningApplication>{};
}

std::optional<std::vector<platform::workspace::WindowInfo>> copyOnScreenWindowInfo() {
  const auto windows = toplevels();
  if (!windows) return std::nullopt;
  return windowsOf(*windows);
}

}  // namespace platform::linuxdesk::wayland::workspace
