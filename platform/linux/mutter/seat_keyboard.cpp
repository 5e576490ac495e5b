#include "seat_keyboard.h"

#include "wayland/common/connection.h"

namespace platform::linuxdesk::mutter {

bool waitForSeatKeyboard(std::chrono::milliseconds limit) {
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
  const bool has = connection.dispatchUntil(deadline, [&] { return (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0; });
  wl_seat_destroy(seat);
  return has;
}

}  // namespace platform::linuxdesk::mutter
