# shellcheck shell=bash
# An X server of the run's own (Xvfb, no TCP, the display number it picks itself) with a
# small EWMH window manager (openbox), so applications under test get real windows, focus
# and _NET_ACTIVE_WINDOW. Exports DISPLAY for the command; started last, so the services
# before it (the keyring above all) never see a display they could prompt on.
start_x11() {
  local display_file="$DN_DESKTOP_DIR/x11-display"
  rm -f "$display_file"
  # Xvfb writes its display number to fd 3 once it accepts connections: the lowest free one.
  # (A test's own servers take numbers made from its process id, far above these, so that
  # a server a test kills never frees a number a desktop could take while the test still
  # talks to it: tests/platform_linux/private_desktop.h.)
  # Two desktops whose servers start at the same moment (scripts/test starts the asan and
  # tsan ones together) can both take the lowest free number; while ours starts it holds a
  # lock that only the desktops' own starts take (a start takes well under a second), and
  # the server does not inherit it.
  # -noreset: an X server resets when its last client leaves and refuses connections while
  # it does. Until the window manager holds its connection, the last client is the probe
  # below that asks whether one has announced itself, and a window manager slowed by a busy
  # machine then tried to connect during the reset and exited ("Failed to open the display").
  local lock up=0
  [[ -e /tmp/dn-desktop-xvfb.lock ]] || : >>/tmp/dn-desktop-xvfb.lock
  exec {lock}</tmp/dn-desktop-xvfb.lock
  if ! flock -w 120 "$lock"; then
    exec {lock}<&-
    echo "x11: /tmp/dn-desktop-xvfb.lock stayed taken for 120 s" >&2
    return 1
  fi
  dn_spawn x11 bash -c 'exec Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$1"' _ "$display_file" {lock}<&-
  dn_wait_until "the X server" grep -qE '^[0-9]+$' "$display_file" && up=1
  exec {lock}<&-
  ((up)) || return 1
  DISPLAY=":$(<"$display_file")"
  export DISPLAY
  # The window manager reads its theme from the system's data directories, which the run's
  # XDG_DATA_DIRS leaves out (it holds only the run's desktop entries).
  XDG_DATA_DIRS=/usr/local/share:/usr/share dn_spawn window-manager openbox --sm-disable
  local wm=$DN_SPAWNED_PID
  if ! dn_wait_until "the window manager" x11_wm_running; then
    dn_alive "$wm" && echo "x11: the window manager runs but has not announced itself" >&2 ||
      echo "x11: the window manager has exited" >&2
    return 1
  fi
}
# True once an EWMH window manager has announced itself on the root window.
x11_wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
stop_x11() {
  dn_stop window-manager
  dn_stop x11
  unset DISPLAY
}
