// Applications and windows from EWMH properties (see workspace.h).
#include "workspace.h"

#include <algorithm>
#include <unistd.h>

#include "common/desktop_entries.h"
#include "connection.h"

namespace platform::linuxdesk::workspace {

namespace x11 = platform::linuxdesk::x11;

namespace {

using desktop::Entry;

std::optional<Entry> desktopEntryOf(x11::Connection& c, xcb_window_t window, x11::Deadline deadline,
                                    const std::optional<std::pair<std::string, std::string>>& names) {
  if (auto id = x11::utf8Property(c, window, "_GTK_APPLICATION_ID", deadline)) {
    if (auto entry = desktop::byId(*id)) return entry;
  }
  if (!names) return std::nullopt;
  if (auto entry = desktop::byStartupWmClass(names->second)) return entry;
  if (auto entry = desktop::byId(names->first)) return entry;
  return desktop::byId(desktop::lowerCase(names->second));
}

// The application owning `window`; none when it names no pid.
std::optional<platform::workspace::RunningApplication> applicationOf(x11::Connection& c, xcb_window_t window,
                                                                    x11::Deadline deadline) {
  const auto pid = x11::cardinalProperty(c, window, "_NET_WM_PID", deadline);
  if (!pid || *pid == 0) return std::nullopt;
  const auto names = x11::wmClass(c, window, deadline);
  platform::workspace::RunningApplication app;
  app.processIdentifier = static_cast<int32_t>(*pid);
  if (auto entry = desktopEntryOf(c, window, deadline, names)) {
    app.bundleIdentifier = entry->id;
    app.bundlePath = entry->path;
    app.localizedName = entry->name;
  } else if (names) {
    app.localizedName = names->second;
  }
  app.executablePath = desktop::executableOf(*pid);
  return app;
}

}  // namespace

// Each export is one lease: every round trip it makes ends at the lease's deadline, and a
// server that stopped answering makes it answer as without a server.
std::optional<RunningApplication> frontmostApplication() {
  x11::Lease lease;
  if (!lease) return std::nullopt;
  x11::Connection& c = lease.connection();
  std::optional<RunningApplication> app;
  if (auto window = x11::activeWindow(c, lease.deadline())) app = applicationOf(c, *window, lease.deadline());
  if (!c.ok()) return std::nullopt;
  if (app) app->isActive = true;
  return app;
}

std::optional<int32_t> frontmostProcess() {
  x11::Lease lease;
  if (!lease) return std::nullopt;
  x11::Connection& c = lease.connection();
  std::optional<int32_t> pid;
  if (auto window = x11::activeWindow(c, lease.deadline())) {
    if (auto owner = x11::cardinalProperty(c, *window, "_NET_WM_PID", lease.deadline()); owner && *owner != 0)
      pid = static_cast<int32_t>(*owner);
  }
  return pid;
}

std::vector<RunningApplication> runningApplications() {
  x11::Lease lease;
  if (!lease) return {};
  x11::Connection& c = lease.connection();
  const x11::Deadline deadline = lease.deadline();
  const auto active = x11::activeWindow(c, deadline);
  std::vector<RunningApplication> apps;
  for (xcb_window_t window : x11::windowListProperty(c, c.root(), "_NET_CLIENT_LIST", deadline)) {
    auto app = applicationOf(c, window, deadline);
    if (!app) continue;
    auto same = std::find_if(apps.begin(), apps.end(),
                             [&](const RunningApplication& a) { return a.processIdentifier == app->processIdentifier; });
    const bool isActive = active && *active == window;
    if (same != apps.end()) {
      same->isActive = same->isActive || isActive;
      continue;
    }
    app->isActive = isActive;
    apps.push_back(std::move(*app));
  }
  if (!c.ok()) return {};
  return apps;
}

std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo() {
  x11::Lease lease;
  if (!lease) return std::nullopt;
  x11::Connection& c = lease.connection();
  const x11::Deadline deadline = lease.deadline();
  const xcb_window_t root = c.root();
  if (!x11::windowProperty(c, root, "_NET_SUPPORTING_WM_CHECK", deadline)) return std::nullopt;
  auto stacking = x11::windowListProperty(c, root, "_NET_CLIENT_LIST_STACKING", deadline);
  std::vector<WindowInfo> windows;
  // The property lists bottom to top; the window list reads front to back.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const auto attributesCookie = xcb_get_window_attributes(c.raw(), *it);
    const auto geometryCookie = xcb_get_geometry(c.raw(), *it);
    const auto originCookie = xcb_translate_coordinates(c.raw(), *it, root, 0, 0);
    auto attributes = c.replyAs<xcb_get_window_attributes_reply_t>(attributesCookie.sequence, deadline);
    auto geometry = c.replyAs<xcb_get_geometry_reply_t>(geometryCookie.sequence, deadline);
    auto origin = c.replyAs<xcb_translate_coordinates_reply_t>(originCookie.sequence, deadline);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !origin) continue;
    WindowInfo info;
    info.windowNumber = static_cast<uint32_t>(*it);
    info.x = origin->dst_x;
    info.y = origin->dst_y;
    info.width = geometry->width;
    info.height = geometry->height;
    if (auto app = applicationOf(c, *it, deadline)) {
      info.ownerPID = app->processIdentifier;
      info.ownerName = app->localizedName;
    } else if (auto names = x11::wmClass(c, *it, deadline)) {
      info.ownerName = names->second;
    }
    info.name = x11::windowTitle(c, *it, deadline);
    windows.push_back(std::move(info));
  }
  if (!c.ok()) return std::nullopt;
  return windows;
}

int32_t currentProcessIdentifier() { return static_cast<int32_t>(::getpid()); }

}  // namespace platform::linuxdesk::workspace
