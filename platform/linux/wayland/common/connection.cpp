#include "connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::linuxdesk::wayland {

namespace {
const wl_registry_listener kRegistryListener{&Connection::onGlobal, &Connection::onGlobalRemove};

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}
}  // namespace

std::string displayName() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return name && *name ? name : "wayland-0";
}

void Connection::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  static_cast<Connection*>(data)->globals_.push_back(Global{interface ? interface : "", name, version});
}

void Connection::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto& globals = static_cast<Connection*>(data)->globals_;
  globals.erase(std::remove_if(globals.begin(), globals.end(), [&](const Global& g) { return g.name == name; }),
                globals.end());
}

Connection::Connection(Clock::time_point deadline) {
  // wl_display_connect only connects a socket: a compositor that is stopped still accepts
  // through its listen queue, and the roundtrip below is what waits, bounded.
  display_ = wl_display_connect(nullptr);
  if (!display_) return;
  registry_ = wl_display_get_registry(display_);
  if (!registry_) return;
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  if (!roundtrip(deadline)) broken_ = true;
}

Connection::~Connection() {
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

const Global* Connection::find(const char* interface) const {
  for (const Global& g : globals_)
    if (g.interface == interface) return &g;
  return nullptr;
}

void* Connection::bind(const Global& global, const wl_interface* interface, uint32_t wanted) {
  if (!ok()) return nullptr;
  return wl_registry_bind(registry_, global.name, interface, std::min(global.version, wanted));
}

bool Connection::flush() {
  if (!display_ || broken_) return false;
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) broken_ = true;
  return !broken_;
}

bool Connection::dispatchReady() {
  if (!display_ || broken_) return false;
  if (wl_display_prepare_read(display_) == 0) {
    if (wl_display_read_events(display_) < 0) broken_ = true;
  }
  if (!broken_ && wl_display_dispatch_pending(display_) < 0) broken_ = true;
  return !broken_;
}

bool Connection::dispatchOnce(Clock::time_point deadline) {
  if (!display_ || broken_) return false;
  // Events already queued are served first; prepare_read succeeds only on an empty queue.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return broken_ = true, false;
    return true;
  }
  const int fd = wl_display_get_fd(display_);
  // Send what we queued, waiting (bounded) while the socket's buffer is full.
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return broken_ = true, false;
    }
    pollfd out{fd, POLLOUT, 0};
    if (::poll(&out, 1, remainingMs(deadline)) <= 0) {
      wl_display_cancel_read(display_);
      return false;
    }
  }
  pollfd in{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&in, 1, remainingMs(deadline));
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    wl_display_cancel_read(display_);
    return false;
  }
  if (wl_display_read_events(display_) < 0) return broken_ = true, false;
  if (wl_display_dispatch_pending(display_) < 0) return broken_ = true, false;
  return true;
}

bool Connection::dispatchUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    if (broken_ || !dispatchOnce(deadline)) return false;
    if (Clock::now() >= deadline && !done()) return false;
  }
  return true;
}

bool Connection::roundtrip(Clock::time_point deadline) {
  if (!display_ || broken_) return false;
  bool done = false;
  static const wl_callback_listener listener{[](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* callback = wl_display_sync(display_);
  if (!callback) return false;
  wl_callback_add_listener(callback, &listener, &done);
  const bool ok = dispatchUntil(deadline, [&] { return done; });
  wl_callback_destroy(callback);
  return ok;
}

}  // namespace platform::linuxdesk::wayland
