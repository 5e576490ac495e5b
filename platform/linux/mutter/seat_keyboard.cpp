#include "seat_keyboard.h"

#include "wayland/common/connection.h"

namespace platform::linuxdesk::mutter {

namespace {

// Serves the first seat's capabilities until it has a keyboard or none, as `keyboard` asks,
// or `limit` passes.
bool waitForCapabilities(std::chrono::milliseconds limit, bool keyboard) {
  const auto deadline = wayland::Clock::now() + limit;
  wayland::Connection connection(deadline);
  if (!connection.ok()) return false;
  const wayland::Global* global = connection.find("wl_seat");
  if (!global) return false;
  auto* seat = static_cast<wl_seat*>(connection.bind(*global, &wl_seat_interface, 1));
  if (!seat) return false;
  uint32_t capabilities = 0;
  static const wl_seat_listener listener{
      [](void* data, wl_seat*, uint32_t caps) { *static_cast<uint32_t*>(data) = caps; },
      [](void*, wl_seat*, const char*) {}};
  wl_seat_add_listener(seat, &listener, &capabilities);
  // The first capabilities event comes with the bind's roundtrip.
  const bool ok = connection.roundtrip(deadline) &&
                  connection.dispatchUntil(deadline, [&] {
                    return ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) == keyboard;
                  });
  wl_seat_destroy(seat);
  return ok;
}

}  // namespace

bool waitForSeatKeyboard(std::chrono::milliseconds limit) { return waitForCapabilities(limit, true); }
bool waitForNoSeatKeyboard(std::chrono::milliseconds limit) { return waitForCapabilities(limit, false); }

}  // namespace platform::linuxdesk::mutter
