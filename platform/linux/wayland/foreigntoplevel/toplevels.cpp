// The wlr foreign-toplevel list (see toplevels.h).
#include "toplevels.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "wayland/common/connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace platform::linuxdesk::wayland::foreigntoplevel {

namespace {

constexpr std::chrono::milliseconds kCallLimit{1000};

struct Handle {
  Toplevel pending;  // as the events since the last `done` left it
  Toplevel current;  // as of the last `done`
  bool announced = false;
};

struct State {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Handle>> handles;
  uint32_t nextId = 1;
  bool finished = false;

  void drop() {
    for (auto& [proxy, handle] : handles) zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    handles.clear();
    if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    manager = nullptr;
    finished = false;
    connection.reset();
  }
};

State& state() {
  static State* instance = new State;  // outlives every caller
  return *instance;
}

Handle* handleOf(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
  auto& s = *static_cast<State*>(data);
  const auto found = s.handles.find(proxy);
  return found == s.handles.end() ? nullptr : found->second.get();
}

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* title) {
  if (Handle* h = handleOf(data, proxy)) h->pending.title = title ? title : "";
}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* appId) {
  if (Handle* h = handleOf(data, proxy)) h->pending.appId = appId ? appId : "";
}
void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onState(void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_array* states) {
  Handle* h = handleOf(data, proxy);
  if (!h) return;
  h->pending.activated = false;
  h->pending.minimized = false;
  const auto* values = static_cast<const uint32_t*>(states->data);
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) h->pending.activated = true;
    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) h->pending.minimized = true;
  }
}
void onDone(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
  if (Handle* h = handleOf(data, proxy)) {
    h->current = h->pending;
    h->announced = true;
  }
}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
  auto& s = *static_cast<State*>(data);
  s.handles.erase(proxy);
  zwlr_foreign_toplevel_handle_v1_destroy(proxy);
}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener{onTitle,  onAppId, onOutputEnter, onOutputLeave,
                                                               onState, onDone,  onClosed,      onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy) {
  auto& s = *static_cast<State*>(data);
  auto handle = std::make_unique<Handle>();
  handle->pending.id = handle->current.id = s.nextId++;
  s.handles.emplace(proxy, std::move(handle));
  zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kHandleListener, &s);
}
void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) { static_cast<State*>(data)->finished = true; }
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{onToplevel, onFinished};

// Connected with the manager bound, and every event up to now served; false without.
bool current(State& s) {
  const auto deadline = Clock::now() + kCallLimit;
  if (s.connection && s.connection->ok() && !s.finished && s.connection->roundtrip(deadline)) return true;
  s.drop();
  s.connection = std::make_unique<Connection>(deadline);
  if (!s.connection->ok()) return false;
  const Global* global = s.connection->find(zwlr_foreign_toplevel_manager_v1_interface.name);
  if (!global) return false;
  s.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      s.connection->bind(*global, &zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!s.manager) return false;
  zwlr_foreign_toplevel_manager_v1_add_listener(s.manager, &kManagerListener, &s);
  // The toplevels are announced after the bind, their states after their own creation.
  return s.connection->roundtrip(deadline) && s.connection->roundtrip(deadline);
}

}  // namespace

std::optional<std::vector<Toplevel>> toplevels() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!current(s)) {
    s.drop();
    return std::nullopt;
  }
  std::vector<Toplevel> list;
  for (const auto& [proxy, handle] : s.handles)
    if (handle->announced) list.push_back(handle->current);
  std::sort(list.begin(), list.end(), [](const Toplevel& a, const Toplevel& b) { return a.id < b.id; });
  return list;
}

std::string focusedAppId() {
  if (auto list = toplevels()) {
    for (const Toplevel& t : *list)
      if (t.activated) return t.appId;
  }
  return {};
}

std::optional<platform::workspace::RunningApplication> frontmostApplication() {
  auto list = toplevels();
  return list ? frontmostOf(*list) : std::nullopt;
}

std::vector<platform::workspace::RunningApplication> runningApplications() {
  auto list = toplevels();
  return list ? runningOf(*list) : std::vector<platform::workspace::RunningApplication>{};
}

std::optional<std::vector<platform::workspace::WindowInfo>> copyOnScreenWindowInfo() {
  auto list = toplevels();
  if (!list) return std::nullopt;
  return windowsOf(*list);
}

}  // namespace platform::linuxdesk::wayland::foreigntoplevel
