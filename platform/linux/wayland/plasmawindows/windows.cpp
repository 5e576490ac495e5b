#include "windows.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "plasma-window-management-client-protocol.h"

namespace platform::linuxdesk::wayland::plasmawindows {

namespace {

constexpr auto kLimit = std::chrono::seconds(1);
constexpr uint32_t kNewest = 16;

struct Window {
  org_kde_plasma_window* proxy = nullptr;
  Toplevel record;
  std::string uuid;
  bool complete = false;  // initial_state came
  bool unmapped = false;
};

// One listing: the manager's windows and stacking order, then each window's
// initial state.
struct Listing {
  std::vector<std::unique_ptr<Window>> windows;
  // The stacking order as the manager sends it, bottom to top: uuids (version
  // 12 and later) or the older numeric ids.
  std::vector<std::string> stackingUuids;
  std::vector<uint32_t> stackingIds;
  struct Announced {
    uint32_t id;
    std::string uuid;
  };
  std::vector<Announced> announced;

  ~Listing() {
    for (auto& w : windows)
      if (w->proxy) org_kde_plasma_window_destroy(w->proxy);
  }
};

// ---- the manager's events ----
void onShowDesktopChanged(void*, org_kde_plasma_window_management*, uint32_t) {}
void onWindow(void* data, org_kde_plasma_window_management*, uint32_t id) {
  auto* listing = static_cast<Listing*>(data);
  // Version 13 and later announce each window once more with its uuid; the id
  // alone is kept only when no uuid comes for it.
  listing->announced.push_back({id, ""});
}
void onStackingOrderChanged(void* data, org_kde_plasma_window_management*, wl_array* ids) {
  auto* listing = static_cast<Listing*>(data);
  listing->stackingIds.clear();
  const auto* begin = static_cast<const uint32_t*>(ids->data);
  listing->stackingIds.assign(begin, begin + ids->size / sizeof(uint32_t));
}
void onStackingOrderUuidChanged(void* data, org_kde_plasma_window_management*, const char* uuids) {
  auto* listing = static_cast<Listing*>(data);
  listing->stackingUuids.clear();
  std::stringstream in(uuids ? uuids : "");
  for (std::string uuid; std::getline(in, uuid, ';');)
    if (!uuid.empty()) listing->stackingUuids.push_back(uuid);
}
void onWindowWithUuid(void* data, org_kde_plasma_window_management*, uint32_t id, const char* uuid) {
  auto* listing = static_cast<Listing*>(data);
  auto same = std::find_if(listing->announced.begin(), listing->announced.end(),
                           [&](const Listing::Announced& a) { return a.id == id; });
  if (same != listing->announced.end())
    same->uuid = uuid ? uuid : "";
  else
    listing->announced.push_back({id, uuid ? uuid : ""});
}
const org_kde_plasma_window_management_listener kManagerListener{
    .show_desktop_changed = onShowDesktopChanged,
    .window = onWindow,
    .stacking_order_changed = onStackingOrderChanged,
    .stacking_order_uuid_changed = onStackingOrderUuidChanged,
    .window_with_uuid = onWindowWithUuid,
};

// ---- each window's events ----
Window& of(void* data) { return *static_cast<Window*>(data); }
void onTitle(void* data, org_kde_plasma_window*, const char* title) { of(data).record.title = title ? title : ""; }
void onAppId(void* data, org_kde_plasma_window*, const char* appId) { of(data).record.appId = appId ? appId : ""; }
void onState(void* data, org_kde_plasma_window*, uint32_t flags) {
  of(data).record.activated = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
  of(data).record.minimized = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;
}
void onVirtualDesktop(void*, org_kde_plasma_window*, int32_t) {}
void onThemedIcon(void*, org_kde_plasma_window*, const char*) {}
void onUnmapped(void* data, org_kde_plasma_window*) { of(data).unmapped = true; }
void onInitialState(void* data, org_kde_plasma_window*) { of(data).complete = true; }
void onParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void onGeometry(void* data, org_kde_plasma_window*, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  Toplevel& t = of(data).record;
  t.hasGeometry = true;
  t.x = x;
  t.y = y;
  t.width = width;
  t.height = height;
}
void onIcon(void*, org_kde_plasma_window*) {}
void onPid(void* data, org_kde_plasma_window*, uint32_t pid) { of(data).record.pid = static_cast<int32_t>(pid); }
void onDesktopEntered(void*, org_kde_plasma_window*, const char*) {}
void onDesktopLeft(void*, org_kde_plasma_window*, const char*) {}
void onMenu(void*, org_kde_plasma_window*, const char*, const char*) {}
void onActivityEntered(void*, org_kde_plasma_window*, const char*) {}
void onActivityLeft(void*, org_kde_plasma_window*, const char*) {}
void onResourceName(void*, org_kde_plasma_window*, const char*) {}
const org_kde_plasma_window_listener kWindowListener{
    .title_changed = onTitle,
    .app_id_changed = onAppId,
    .state_changed = onState,
    .virtual_desktop_changed = onVirtualDesktop,
    .themed_icon_name_changed = onThemedIcon,
    .unmapped = onUnmapped,
    .initial_state = onInitialState,
    .parent_window = onParent,
    .geometry = onGeometry,
    .icon_changed = onIcon,
    .pid_changed = onPid,
    .virtual_desktop_entered = onDesktopEntered,
    .virtual_desktop_left = onDesktopLeft,
    .application_menu = onMenu,
    .activity_entered = onActivityEntered,
    .activity_left = onActivityLeft,
    .resource_name_changed = onResourceName,
};

// Front to back: the stacking order reversed (it lists bottom to top); windows
// it does not name (a window mapped after it was sent) in front, newest first.
std::vector<Toplevel> ordered(Listing& listing) {
  std::vector<std::pair<long, Toplevel>> ranked;
  for (auto& w : listing.windows) {
    if (w->unmapped) continue;
    long rank = -1;
    if (!listing.stackingUuids.empty()) {
      auto at = std::find(listing.stackingUuids.begin(), listing.stackingUuids.end(), w->uuid);
      if (at != listing.stackingUuids.end()) rank = at - listing.stackingUuids.begin();
    } else {
      auto at = std::find(listing.stackingIds.begin(), listing.stackingIds.end(), w->record.id);
      if (at != listing.stackingIds.end()) rank = at - listing.stackingIds.begin();
    }
    ranked.emplace_back(rank < 0 ? 1L << 30 : rank, w->record);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Toplevel> out;
  for (auto& [rank, t] : ranked) out.push_back(std::move(t));
  return out;
}

}  // namespace

Toplevels toplevels(bool* absent) {
  const Clock::time_point deadline = Clock::now() + kLimit;
  Connection connection(deadline);
  const Global* global = connection.ok() ? connection.find(kInterface) : nullptr;
  if (absent) *absent = connection.ok() && !global;
  if (!global) return std::nullopt;
  auto* manager = static_cast<org_kde_plasma_window_management*>(
      connection.bind(*global, &org_kde_plasma_window_management_interface, kNewest));
  if (!manager) return std::nullopt;
  Toplevels result;
  {
    Listing listing;
    org_kde_plasma_window_management_add_listener(manager, &kManagerListener, &listing);
    // The windows that exist and the stacking order come on bind.
    if (connection.roundtrip(deadline)) {
      const uint32_t version = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(manager));
      for (const auto& announced : listing.announced) {
        auto window = std::make_unique<Window>();
        window->record.id = announced.id;
        window->uuid = announced.uuid;
        window->proxy =
            !announced.uuid.empty() && version >= ORG_KDE_PLASMA_WINDOW_MANAGEMENT_GET_WINDOW_BY_UUID_SINCE_VERSION
                ? org_kde_plasma_window_management_get_window_by_uuid(manager, announced.uuid.c_str())
                : org_kde_plasma_window_management_get_window(manager, announced.id);
        if (!window->proxy) continue;
        org_kde_plasma_window_add_listener(window->proxy, &kWindowListener, window.get());
        listing.windows.push_back(std::move(window));
      }
      // Each window's state ends with initial_state (version 4 and later); a
      // roundtrip covers the older ones.
      const bool complete = connection.dispatchUntil(deadline, [&] {
        return std::all_of(listing.windows.begin(), listing.windows.end(), [](const auto& w) { return w->complete; });
      }) && connection.roundtrip(deadline);
      if (complete) result = ordered(listing);
    }
  }
  org_kde_plasma_window_management_destroy(manager);
  return result;
}

}  // namespace platform::linuxdesk::wayland::plasmawindows
