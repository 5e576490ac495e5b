// Workspace answers from a toplevel list (see toplevel.h).
#include "toplevel.h"

#include <algorithm>

#include "common/desktop_entries.h"
#include "linux_backend.h"

namespace platform::linuxdesk::wayland {

namespace {

using platform::workspace::RunningApplication;
using platform::workspace::WindowInfo;

// The pid of AT-SPI's focused application (the one with the active window) when it has a
// window titled `title`; 0 otherwise.
int32_t accessibilityPidOf(const std::string& title) {
  namespace ax = platform::linuxdesk::ax;
  auto systemWide = ax::createSystemWide();
  if (!systemWide) return 0;
  std::optional<platform::ax::Value> app;
  if (ax::copyAttributeValue(systemWide, "AXFocusedApplication", &app) != platform::ax::kAXErrorSuccess || !app)
    return 0;
  const auto* element = app->get<platform::ax::ElementRef>();
  if (!element || !*element) return 0;
  std::optional<platform::ax::Value> windows;
  if (ax::copyAttributeValue(*element, "AXWindows", &windows) != platform::ax::kAXErrorSuccess || !windows) return 0;
  const auto* list = windows->get<platform::ax::Array>();
  if (!list) return 0;
  for (const auto& window : *list) {
    const auto* ref = window.get<platform::ax::ElementRef>();
    if (!ref || !*ref) continue;
    std::optional<platform::ax::Value> name;
    if (ax::copyAttributeValue(*ref, "AXTitle", &name) != platform::ax::kAXErrorSuccess || !name) continue;
    if (const auto* text = name->get<std::string>(); text && *text == title) {
      int32_t pid = 0;
      return ax::getPid(*element, &pid) == platform::ax::kAXErrorSuccess ? pid : 0;
    }
  }
  return 0;
}

RunningApplication applicationOf(const Toplevel& toplevel, int32_t pid) {
  RunningApplication app;
  app.processIdentifier = pid;
  if (auto entry = desktop::byAppId(toplevel.appId)) {
    app.bundleIdentifier = entry->id;
    app.localizedName = entry->name;
    app.bundlePath = entry->path;
  } else if (!toplevel.appId.empty()) {
    app.bundleIdentifier = toplevel.appId;
    app.localizedName = toplevel.appId;
  }
  if (pid > 0) app.executablePath = desktop::executableOf(static_cast<uint32_t>(pid));
  app.isActive = toplevel.activated;
  app.isHidden = toplevel.minimized;
  return app;
}

}  // namespace

std::optional<RunningApplication> frontmostOf(const std::vector<Toplevel>& toplevels) {
  const auto active = std::find_if(toplevels.begin(), toplevels.end(), [](const Toplevel& t) { return t.activated; });
  if (active == toplevels.end()) return std::nullopt;
  return applicationOf(*active, active->pid ? active->pid : accessibilityPidOf(active->title));
}

std::vector<RunningApplication> runningOf(const std::vector<Toplevel>& toplevels) {
  std::vector<RunningApplication> apps;
  std::vector<std::pair<std::string, int32_t>> keys;  // each app's app id and pid
  for (const Toplevel& toplevel : toplevels) {
    const auto key = std::find(keys.begin(), keys.end(), std::make_pair(toplevel.appId, toplevel.pid));
    if (key != keys.end()) {
      RunningApplication& same = apps[static_cast<std::size_t>(key - keys.begin())];
      same.isActive = same.isActive || toplevel.activated;
      same.isHidden = same.isHidden && toplevel.minimized;
      continue;
    }
    const int32_t pid = toplevel.pid ? toplevel.pid : toplevel.activated ? accessibilityPidOf(toplevel.title) : 0;
    keys.emplace_back(toplevel.appId, toplevel.pid);
    apps.push_back(applicationOf(toplevel, pid));
  }
  return apps;
}

std::vector<WindowInfo> windowsOf(const std::vector<Toplevel>& toplevels) {
  std::vector<WindowInfo> windows;
  auto add = [&](const Toplevel& toplevel) {
    WindowInfo info;
    info.windowNumber = toplevel.id;
    info.ownerPID = toplevel.pid;
    if (toplevel.hasGeometry) {
      info.x = toplevel.x;
      info.y = toplevel.y;
      info.width = toplevel.width;
      info.height = toplevel.height;
    }
    if (auto entry = desktop::byAppId(toplevel.appId)) info.ownerName = entry->name;
    else if (!toplevel.appId.empty()) info.ownerName = toplevel.appId;
    info.name = toplevel.title;
    windows.push_back(std::move(info));
  };
  for (const Toplevel& toplevel : toplevels)
    if (toplevel.activated && !toplevel.minimized) add(toplevel);
  for (const Toplevel& toplevel : toplevels)
    if (!toplevel.activated && !toplevel.minimized) add(toplevel);
  return windows;
}

}  // namespace platform::linuxdesk::wayland
