#include "capabilities.h"

#include "compositor.h"
#include "mutter/clipboard.h"
#include "session.h"
#include "evdev/access.h"
#include "wayland/common/connection.h"
#include "common/desktop_entries.h"
#include "wayland/datacontrol/clipboard.h"
#include "wayland/fakeinput/fake_input.h"
#include "wayland/plasmawindows/windows.h"
#include "x11/connection.h"

#include <xcb/xinput.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace platform::linuxdesk::session {

namespace {

using nlohmann::json;
constexpr const char* kSeeDocs = "see docs/wayland.md";

json available(const std::string& mechanism) { return {{"available", true}, {"mechanism", mechanism}}; }
json unavailable(const std::string& reason, const std::string& remedy) {
  return {{"available", false}, {"reason", reason}, {"remedy", remedy}};
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The keyboard monitor through the kernel's input devices: there when this user may read
// them and write /dev/uinput, else which of the two is missing and how to grant it.
json evdevMonitor() {
  const evdev::Access access = evdev::probe();
  if (access.readable && access.writable) return available("kernel input devices (evdev grabs, uinput re-emits)");
  return unavailable("the keyboard monitor needs the kernel's input devices: " + access.missing, access.remedy);
}

// The services that do not depend on the display: their mechanism, the same on every session.
void addSessionIndependent(json& services) {
  services["accessibility"] = available("AT-SPI (D-Bus)");
  services["audio"] = available("PulseAudio (libpulse; PipeWire through pipewire-pulse)");
  services["keychain"] = available("Secret Service (libsecret)");
  services["lid"] = available("UPower (D-Bus)");
  services["launch"] = available("desktop entries (GIO)");
}

void addX11(json& report) {
  json& services = report["services"];
  const char* display = env("DISPLAY");
  report["display"] = display ? json(display) : json(nullptr);
  x11::Lease lease;
  if (!lease) {
    report["compositor"] = nullptr;
    const std::string reason =
        display ? std::string("the X server at DISPLAY=") + display + " cannot be reached" : "DISPLAY is not set";
    const std::string remedy = "run inside an X11 session, or set DN_DISPLAY=wayland on a Wayland session";
    for (const char* s : {"keyboardMonitor", "postingKeys", "keyboardLayout", "clipboard", "frontmostApplication",
                          "windowList"})
      services[s] = unavailable(reason, remedy);
    if (evdev::monitor() == evdev::Monitor::Evdev) services["keyboardMonitor"] = evdevMonitor();
    return;
  }
  x11::Connection& c = lease.connection();
  auto has = [&](xcb_extension_t* id) { return c.extension(id).has_value(); };
  // XFixes is the clipboard's own connection's: asked here by name, bounded.
  auto hasNamed = [&](const char* name) {
    auto cookie = xcb_query_extension(c.raw(), static_cast<uint16_t>(std::strlen(name)), name);
    auto reply = c.replyAs<xcb_query_extension_reply_t>(cookie.sequence, lease.deadline());
    return reply && reply->present;
  };
  std::optional<std::string> manager;
  if (auto check = x11::windowProperty(c, c.root(), "_NET_SUPPORTING_WM_CHECK", lease.deadline()))
    manager = x11::utf8Property(c, *check, "_NET_WM_NAME", lease.deadline());
  report["compositor"] = manager ? json(*manager) : json(nullptr);
  const std::string noExtension = "the X server lacks the extension ";
  services["keyboardMonitor"] = has(&xcb_input_id)
                                    ? available("XInput 2 raw key events (X11)")
                                    : unavailable(noExtension + "XInputExtension", "use an X server with XInput 2");
  if (evdev::monitor() == evdev::Monitor::Evdev) services["keyboardMonitor"] = evdevMonitor();
  services["postingKeys"] =
      has(&xcb_test_id) ? available("XTest (X11)") : unavailable(noExtension + "XTEST", "use an X server with XTest");
  services["keyboardLayout"] = has(&xcb_xkb_id) ? available("XKB keymap (X11, libxkbcommon)")
                                                : unavailable(noExtension + "XKEYBOARD", "use an X server with XKB");
  services["clipboard"] = hasNamed("XFIXES") ? available("CLIPBOARD selection (X11, XFixes)")
                                        : unavailable(noExtension + "XFIXES", "use an X server with XFixes");
  const json ewmh = manager ? available("EWMH window manager properties (X11)")
                            : unavailable("no EWMH window manager runs (no _NET_SUPPORTING_WM_CHECK)",
                                          "run a window manager that keeps _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST");
  services["frontmostApplication"] = ewmh;
  services["windowList"] = ewmh;
}

// GNOME: keys and the clipboard through mutter's remote-desktop interface; the keymap from
// the seat as on any compositor; no window list (mutter offers none to ordinary clients).
void addMutter(json& report, const wayland::Connection& connection) {
  json& services = report["services"];
  report["remoteDesktop"] = {{"path", "org.gnome.Mutter.RemoteDesktop"}, {"decidedBy", mutterDecidedBy()}};
  services["clipboard"] = mutter::clipboardCapability();
  const json& clipboard = services["clipboard"];
  services["postingKeys"] =
      clipboard["available"].get<bool>()
          ? available("org.gnome.Mutter.RemoteDesktop keyboard (D-Bus)")
          : unavailable("mutter's org.gnome.Mutter.RemoteDesktop is not on the session bus", kSeeDocs);
  services["keyboardLayout"] =
      connection.find("wl_seat") ? available("wl_keyboard keymap (libxkbcommon)")
                                 : unavailable("the compositor offers no wl_seat, so no keymap; key names follow US QWERTY",
                                               kSeeDocs);
  const std::string noList = "mutter offers ordinary clients no window list (no zwlr_foreign_toplevel_manager_v1)";
  services["frontmostApplication"] = unavailable(noList + ", so the frontmost application is not available on GNOME", kSeeDocs);
  services["windowList"] = unavailable(noList + ", so the window list is not available on GNOME", kSeeDocs);
}

// KWin shows its restricted interfaces (fake input, plasma window management) only to a
// program a desktop file authorises; Plasma's own globals (sway offers some KDE protocols,
// never these) tell KWin apart from a compositor that has no such interface at all.
bool isKWin(const wayland::Connection& connection) {
  return connection.find("org_kde_plasma_shell") || connection.find("org_kde_plasma_virtual_desktop_management");
}

json notAuthorisedByKWin(const char* interface) {
  const std::string exe = desktop::executableOf(static_cast<uint32_t>(::getpid())).value_or("this program");
  return unavailable(std::string("KWin offers ") + interface +
                         " only to a program that a desktop file authorises, and this one (" + exe + ") is not",
                     "install a desktop file (for example in /usr/share/applications) with Exec=" + exe +
                         " and X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management; "
                         "see docs/wayland.md");
}

void addWayland(json& report) {
  json& services = report["services"];
  report["display"] = wayland::displayName();
  const char* desktop = env("XDG_CURRENT_DESKTOP");
  report["compositor"] = desktop ? json(desktop) : json(nullptr);
  wayland::Connection connection(wayland::Clock::now() + kProbeLimit);
  // No Wayland protocol shows a client every key, whatever the compositor: the kernel's
  // input devices do, where this user may use them.
  services["keyboardMonitor"] = evdevMonitor();
  if (!connection.ok()) {
    const std::string reason = "the Wayland compositor at WAYLAND_DISPLAY=" + wayland::displayName() +
                               " cannot be reached or does not answer";
    for (const char* s : {"postingKeys", "keyboardLayout", "clipboard", "frontmostApplication", "windowList"})
      services[s] = unavailable(reason, "run inside a Wayland session, or set DN_DISPLAY=x11 on an X11 session");
    return;
  }
  json protocols = json::object();
  for (const wayland::Global& g : connection.globals()) protocols[g.interface] = g.version;
  report["protocols"] = protocols;
  if (throughMutter()) {
    addMutter(report, connection);
    return;
  }
  services["clipboard"] = wayland::clipboardCapability(connection);
  if (connection.find("zwp_virtual_keyboard_manager_v1") && connection.find("wl_seat"))
    services["postingKeys"] = available("zwp_virtual_keyboard_v1 (the seat's keymap)");
  else if (const wayland::Global* fake = connection.find(wayland::fakeinput::kInterface);
           fake && fake->version >= 4 && connection.find("wl_seat"))
    services["postingKeys"] = available("KDE fake input v4 (the seat's keymap)");
  else if (isKWin(connection))
    services["postingKeys"] = notAuthorisedByKWin(wayland::fakeinput::kInterface);
  else
    services["postingKeys"] =
        unavailable("the compositor offers no zwp_virtual_keyboard_v1, so posting keys is not available on it",
                    kSeeDocs);
  services["keyboardLayout"] =
      connection.find("wl_seat") ? available("wl_keyboard keymap (libxkbcommon)")
                                 : unavailable("the compositor offers no wl_seat, so no keymap; key names follow US QWERTY",
                                               kSeeDocs);
  if (const wayland::Global* windows = connection.find(wayland::plasmawindows::kInterface)) {
    const json plasma =
        available("KDE plasma window management v" + std::to_string(std::min<uint32_t>(windows->version, 16)));
    services["frontmostApplication"] = plasma;
    services["windowList"] = plasma;
  } else if (const wayland::Global* toplevels = connection.find("zwlr_foreign_toplevel_manager_v1")) {
    const json windows = available("wlr-foreign-toplevel-management v" + std::to_string(std::min(toplevels->version, 3u)));
    services["frontmostApplication"] = windows;
    services["windowList"] = windows;
  } else if (isKWin(connection)) {
    services["frontmostApplication"] = notAuthorisedByKWin(wayland::plasmawindows::kInterface);
    services["windowList"] = services["frontmostApplication"];
  } else {
    services["frontmostApplication"] =
        unavailable("the compositor offers no window list (zwlr_foreign_toplevel_manager_v1), so the frontmost "
                    "application is not available on it",
                    kSeeDocs);
    services["windowList"] =
        unavailable("the compositor offers no window list (zwlr_foreign_toplevel_manager_v1), so the window list is "
                    "not available on it",
                    kSeeDocs);
  }
}

}  // namespace

std::string capabilitiesJson() {
  const Choice& choice = current();
  json report{{"backend", "linux"}, {"session", name(choice.kind)}, {"sessionDecidedBy", choice.decidedBy},
              {"services", json::object()}};
  if (choice.kind == Kind::Wayland) addWayland(report);
  else addX11(report);
  addSessionIndependent(report["services"]);
  return report.dump();
}

}  // namespace platform::linuxdesk::session
