# shellcheck shell=bash
# A Wayland desktop of the run's own: sway (wlroots) with the headless backend, no input
# devices and the software renderer, chosen with DN_DESKTOP_WAYLAND=sway in place of the
# X server. sway refuses to run as root ("Unable to drop root"), so it runs as a throwaway
# unprivileged user made for this run (dn-sway-<random>) and removed at the end, with a
# runtime directory of its own (/tmp/dn-sway.XXXXXX, mode 700, the user's) and a session bus
# of its own (dbus-run-session). No X server runs and DISPLAY stays unset.
#
# The command under test stays root and reaches the compositor through the socket's full
# path: WAYLAND_DISPLAY is exported as an absolute path (libwayland takes one as it is), and
# root's file access passes the runtime directory's mode, so no ACL is needed. Peers the
# tests start (wl-copy, wl-paste, zenity with GDK_BACKEND=wayland) connect the same way.
# Exports WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway, SWAYSOCK
# (sway's IPC, for swaymsg) and DN_SWAY_USER.
#
# The seat's keyboard: without input devices sway's seat has no keyboard, so no keymap for
# clients and no keyboard focus for GTK windows, until one exists (and a virtual keyboard
# that goes away leaves the seat without a keymap). dn-seat-keyboard
# (tests/wayland_desktop/, from the first build of build/default, asan or tsan, or
# $DN_SEAT_KEYBOARD_PROGRAM; start_seat_keyboard, wayland.sh) plays the physical keyboard:
# one zwp_virtual_keyboard_v1 with a keymap libxkbcommon compiles for "us" (xkb-data), kept
# while the compositor runs. Its directory is exported as DN_SEAT_KEYBOARD_DIR: a test
# switches the keyboard's layout by writing names there and sending SIGHUP, and has the user
# type chords by writing them there and sending SIGUSR2 (the program's header says how).
# Without a build the desktop starts without it, with a line on standard error.
start_sway() {
  # A restart after a kill (fault tests: $DN_DESKTOP_CTL kill sway, then start sway) keeps the
  # run's user and runtime directory, so the socket keeps its path and WAYLAND_DISPLAY holds;
  # the IPC socket's path is given (sway's own name holds its pid), so SWAYSOCK holds too.
  local user run
  if [[ -f "$DN_DESKTOP_DIR/sway-user" ]] && id "$(<"$DN_DESKTOP_DIR/sway-user")" >/dev/null 2>&1; then
    user=$(<"$DN_DESKTOP_DIR/sway-user")
  else
    user="dn-sway-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    if ! useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
      >>"$DN_DESKTOP_DIR/logs/sway-user.log" 2>&1; then
      echo "sway: could not create the user $user" >&2
      return 1
    fi
    echo "$user" >"$DN_DESKTOP_DIR/sway-user"
  fi
  DN_SWAY_USER=$user
  export DN_SWAY_USER
  dn_wayland_rundir sway "$user" || return 1
  run=$DN_WAYLAND_RUN
  # The killed compositor's IPC socket stays behind, and sway takes a name of its own
  # instead of SWAYSOCK's when that one exists.
  rm -f "$run/sway-ipc.sock"
  # The configuration: no bar, no background program; once the compositor listens it writes
  # its socket's name and its IPC socket's path where we wait for them.
  cat >"$run/config" <<CONF
exec sh -c 'printf "%s %s\\n" "\$WAYLAND_DISPLAY" "\$SWAYSOCK" > "$run/ready.tmp" && mv "$run/ready.tmp" "$run/ready"'
CONF
  chown "$user" "$run/config"
  dn_spawn sway runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$run" \
    XDG_RUNTIME_DIR="$run" SWAYSOCK="$run/sway-ipc.sock" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    dbus-run-session -- sway -c "$run/config"
  dn_wait_until "sway" test -s "$run/ready" || return 1
  local name ipc
  read -r name ipc <"$run/ready"
  dn_wayland_session "$run/$name" sway
  SWAYSOCK=$ipc
  export SWAYSOCK
  start_seat_keyboard
}
stop_sway() {
  dn_stop seat-keyboard
  dn_stop sway
  dn_wayland_end sway
  local user
  if [[ -f "$DN_DESKTOP_DIR/sway-user" ]]; then
    user=$(<"$DN_DESKTOP_DIR/sway-user")
    # Whatever still runs as the user (a client it started) goes before the user does.
    local pid
    for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel "$user" >>"$DN_DESKTOP_DIR/logs/sway-user.log" 2>&1 || true
    rm -f "$DN_DESKTOP_DIR/sway-user"
  fi
  unset SWAYSOCK DN_SWAY_USER DN_SEAT_KEYBOARD_DIR
}
