# shellcheck shell=bash
# A GNOME desktop of the run's own: mutter 43 as a headless Wayland compositor with one
# virtual monitor (`mutter --headless --wayland --no-x11 --virtual-monitor 1280x800`),
# chosen with DN_DESKTOP_WAYLAND=mutter in place of the X server. mutter runs as the run's
# user (root is fine for it) on the run's own session bus, where it publishes
# org.gnome.Mutter.RemoteDesktop (and its ScreenCast, DisplayConfig, ... interfaces), with
# a runtime directory of its own ($DN_DESKTOP_DIR/mutter-run, mode 700) for its sockets.
# GSettings schemas come from the system, their values stay in memory. No X server runs
# (no XWayland) and DISPLAY stays unset.
# Exports WAYLAND_DISPLAY (the socket's full path), XDG_SESSION_TYPE=wayland and
# XDG_CURRENT_DESKTOP=GNOME (dn_wayland_session in common.sh).
start_mutter() {
  local run="$DN_DESKTOP_DIR/mutter-run"
  mkdir -p "$run"
  chmod 700 "$run"
  rm -f "$run"/wayland-*
  XDG_RUNTIME_DIR="$run" GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas GSETTINGS_BACKEND=memory \
    dn_spawn mutter env -u DISPLAY -u WAYLAND_DISPLAY \
    mutter --headless --wayland --no-x11 --virtual-monitor 1280x800
  # Up once it listens on its socket and owns its remote-desktop name.
  dn_wait_until "mutter" test -S "$run/wayland-0" || return 1
  dn_wait_until "mutter's remote desktop" dn_name_owned "$DBUS_SESSION_BUS_ADDRESS" org.gnome.Mutter.RemoteDesktop ||
    return 1
  dn_wayland_session "$run/wayland-0" GNOME
}
stop_mutter() {
  dn_stop mutter
  rm -rf "$DN_DESKTOP_DIR/mutter-run"
  dn_wayland_session_end
}
