#include "toplevel.h"

#include <algorithm>

#include "common/desktop_entries.h"

namespace platform::linuxdesk::wayland {

using platform::workspace::RunningApplication;
using platform::workspace::WindowInfo;

std::optional<RunningApplication> applicationOf(const Toplevel& toplevel) {
  if (toplevel.pid <= 0) return std::nullopt;
  RunningApplication app;
  app.processIdentifier = toplevel.pid;
  if (auto entry = desktop::byAppId(toplevel.appId)) {
    app.bundleIdentifier = entry->id;
    app.bundlePath = entry->path;
    app.localizedName = entry->name;
  } else if (!toplevel.appId.empty()) {
    app.bundleIdentifier = toplevel.appId;
    app.localizedName = toplevel.appId;
  }
  app.executablePath = desktop::executableOf(static_cast<uint32_t>(toplevel.pid));
  app.isActive = toplevel.active;
  return app;
}

std::optional<RunningApplication> frontmostOf(const Toplevels& toplevels) {
  if (!toplevels) return std::nullopt;
  for (const Toplevel& t : *toplevels)
    if (t.active) return applicationOf(t);
  return std::nullopt;
}

std::vector<RunningApplication> runningOf(const Toplevels& toplevels) {
  std::vector<RunningApplication> apps;
  if (!toplevels) return apps;
  for (const Toplevel& t : *toplevels) {
    auto same = std::find_if(apps.begin(), apps.end(),
                             [&](const RunningApplication& a) { return a.processIdentifier == t.pid; });
    if (same != apps.end()) {
      same->isActive = same->isActive || t.active;
      continue;
    }
    if (auto app = applicationOf(t)) apps.push_back(std::move(*app));
  }
  return apps;
}

std::optional<std::vector<WindowInfo>> windowsOf(const Toplevels& toplevels) {
  if (!toplevels) return std::nullopt;
  std::vector<WindowInfo> windows;
  for (const Toplevel& t : *toplevels) {
    if (t.minimized) continue;
    WindowInfo info;
    info.windowNumber = t.id;
    if (t.hasGeometry) {
      info.x = t.x;
      info.y = t.y;
      info.width = t.width;
      info.height = t.height;
    }
    if (auto app = applicationOf(t)) {
      info.ownerPID = app->processIdentifier;
      info.ownerName = app->localizedName;
    } else if (!t.appId.empty()) {
      info.ownerName = t.appId;
    }
    info.name = t.title;
    windows.push_back(std::move(info));
  }
  return windows;
}

}  // namespace platform::linuxdesk::wayland
