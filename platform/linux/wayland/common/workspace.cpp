#include "workspace.h"

#include "wayland/plasmawindows/windows.h"

namespace platform::linuxdesk::wayland::workspace {

Toplevels toplevels() {
  if (auto windows = plasmawindows::toplevels()) return windows;
  return std::nullopt;
}

std::optional<platform::workspace::RunningApplication> frontmostApplication() { return frontmostOf(toplevels()); }
std::vector<platform::workspace::RunningApplication> runningApplications() { return runningOf(toplevels()); }
std::optional<std::vector<platform::workspace::WindowInfo>> copyOnScreenWindowInfo() { return windowsOf(toplevels()); }

}  // namespace platform::linuxdesk::wayland::workspace
