# shellcheck shell=bash
# A Wayland desktop of the run's own: KWin 5.27 (`kwin_wayland --virtual`, a virtual output,
# no input devices; the seat has a keyboard all the same), chosen with DN_DESKTOP_WAYLAND=kwin
# in place of the X server. KWin runs as root, so unlike sway no user is made for it: it and
# the command share root, with a runtime directory of KWin's own (/tmp/dn-kwin.XXXXXX, mode
# 700) and its configuration and cache there. KWin joins the run's session bus (private
# to the run, as every service here), as in a Plasma session: tests reconfigure it there as
# System Settings does (the keyboard layout: kxkbrc in DN_KWIN_CONFIG, then the
# org.kde.keyboard reloadConfig signal). No Xwayland, no X server, DISPLAY stays unset.
# Software rendering (KWIN_COMPOSE=Q: QPainter, no OpenGL).
#
# KWin shows org_kde_kwin_fake_input and org_kde_plasma_window_management only to a client
# whose executable (/proc/PID/exe) is, canonically, the first word of the Exec= line of a
# desktop file that lists them in X-KDE-Wayland-Interfaces (docs/wayland.md). The libraries
# run inside their host, so the host's executable is what counts: here the test programs
# and demos of every build tree of this checkout, and node, each get such a file in KWin's
# own data directory ($run/data/applications, KWin's XDG_DATA_HOME). Any other program
# (wayland-info, wl-copy, a copy of a test program elsewhere) sees neither interface.
#
# Exports WAYLAND_DISPLAY (the socket's full path), XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP=KDE (as a Plasma session sets it), DN_KWIN_APPLICATIONS (where the
# authorising desktop files are; a test may add one, KWin reads it at a client's connection)
# and DN_KWIN_CONFIG (KWin's XDG_CONFIG_HOME).
#
# The user's keyboard: KWin's seat has a keyboard of its own, but nothing plays the user on
# it. dn-seat-keyboard (start_seat_keyboard, wayland.sh) does, through KDE's fake input as
# one of the authorised test programs: a test has it type chords (DN_SEAT_KEYBOARD_DIR/keys,
# SIGUSR2) as the user would; it holds no key otherwise.
dn_kwin_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

start_kwin() {
  dn_wayland_rundir kwin || return 1
  local run=$DN_WAYLAND_RUN
  mkdir -p "$run/bin" "$run/data/applications" "$run/config" "$run/cache"
  # The packaged /usr/bin/kwin_wayland carries a file capability (cap_sys_resource=ep, for
  # raising its real-time and file limits), and this sandbox forbids gaining capabilities on
  # exec: executing it fails with EPERM. A plain copy carries no capability and runs. It
  # keeps the name kwin_wayland: KWin's own Qt platform plugin starts only in a program of
  # that name (under another name Qt finds no usable platform plugin and aborts).
  [[ -x $run/bin/kwin_wayland ]] || cp /usr/bin/kwin_wayland "$run/bin/kwin_wayland" || return 1
  kwin_authorise_programs "$run/data/applications"
  DN_KWIN_APPLICATIONS="$run/data/applications"
  DN_KWIN_CONFIG="$run/config"
  export DN_KWIN_APPLICATIONS DN_KWIN_CONFIG
  dn_spawn kwin env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run" \
    XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache" XDG_DATA_HOME="$run/data" XDG_DATA_DIRS=/usr/share \
    KWIN_COMPOSE=Q DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$run/bin/kwin_wayland" --virtual --no-lockscreen --socket wayland-kwin
  # Up once a client sees its globals (the data-control manager among them).
  dn_wait_until "kwin" kwin_answers "$run/wayland-kwin" || return 1
  dn_wayland_session "$run/wayland-kwin" KDE
  start_seat_keyboard
}
kwin_answers() {
  [[ -S $1 ]] && WAYLAND_DISPLAY=$1 timeout 2 wayland-info 2>/dev/null | grep -q zwlr_data_control_manager_v1
}
# kwin_authorise_programs DIR: a desktop file in DIR for each program the tests run as the
# host: the executables of this checkout's build trees (tests, benchmarks, demos) and node.
kwin_authorise_programs() {
  local dir=$1 program n=0
  local repo
  repo="$(cd "$dn_kwin_here/../.." && pwd)"
  {
    find "$repo/build" -mindepth 2 -type f -perm -u+x \( -path '*/tests/*' -o -path '*/bench/*' -o -path '*/demo/*' \) \
      -not -path '*/CMakeFiles/*' -not -name '*.so*' -not -name '*.sh' 2>/dev/null
    command -v node >/dev/null && readlink -f "$(command -v node)"
  } | while read -r program; do
    n=$((n + 1))
    kwin_desktop_file "$program" >"$dir/dn-host-$n.desktop"
  done
}
# kwin_desktop_file PROGRAM: the desktop file that authorises PROGRAM, as a host installs it.
kwin_desktop_file() {
  cat <<DESKTOP
[Desktop Entry]
Type=Application
Name=$(basename "$1")
Exec=$1
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management
DESKTOP
}
stop_kwin() {
  dn_stop seat-keyboard
  dn_stop kwin
  dn_wayland_end kwin
  unset DN_KWIN_APPLICATIONS DN_KWIN_CONFIG
}
