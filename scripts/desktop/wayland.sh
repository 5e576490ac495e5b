# shellcheck shell=bash
# What the Wayland desktops (sway.sh, kwin.sh) share: the compositor's runtime directory,
# which outlives a restart of the compositor (fault tests: $DN_DESKTOP_CTL kill NAME, then
# start NAME) so that the socket keeps its path (the session variables are common.sh's).

# dn_wayland_rundir NAME [OWNER]: the runtime directory of compositor NAME
# (/tmp/dn-NAME.XXXXXX, mode 700, owned by OWNER when given), made at the first start and
# kept for a restart. Sets DN_WAYLAND_RUN; a stale "ready" file of a previous start goes.
dn_wayland_rundir() {
  local name=$1 owner=${2:-}
  if [[ -f "$DN_DESKTOP_DIR/$name-run" && -d "$(<"$DN_DESKTOP_DIR/$name-run")" ]]; then
    DN_WAYLAND_RUN=$(<"$DN_DESKTOP_DIR/$name-run")
    rm -f "$DN_WAYLAND_RUN/ready"
  else
    DN_WAYLAND_RUN="$(mktemp -d "/tmp/dn-$name.XXXXXX")" || return 1
    echo "$DN_WAYLAND_RUN" >"$DN_DESKTOP_DIR/$name-run"
    [[ -z $owner ]] || chown "$owner" "$DN_WAYLAND_RUN"
    chmod 700 "$DN_WAYLAND_RUN"
  fi
}

# dn_wayland_end NAME: removes compositor NAME's runtime directory and the session variables.
dn_wayland_end() {
  local name=$1 run
  if [[ -f "$DN_DESKTOP_DIR/$name-run" ]]; then
    run=$(<"$DN_DESKTOP_DIR/$name-run")
    [[ $run == /tmp/dn-$name.* ]] && rm -rf "$run"
    rm -f "$DN_DESKTOP_DIR/$name-run"
  fi
  dn_wayland_session_end
}

# start_seat_keyboard: the user's keyboard on the seat (dn-seat-keyboard, from the first
# build of build/default, asan or tsan, or $DN_SEAT_KEYBOARD_PROGRAM), with its directory
# exported as DN_SEAT_KEYBOARD_DIR; stopped with `dn_stop seat-keyboard`. On sway a virtual
# keyboard (the seat has none without it); on KWin the same program types through KDE's fake
# input, which kwin.sh authorises for the build's test programs.
start_seat_keyboard() {
  local program=${DN_SEAT_KEYBOARD_PROGRAM:-} root preset
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  if [[ -z $program ]]; then
    for preset in default asan tsan; do
      if [[ -x "$root/build/$preset/tests/wayland_desktop/dn-seat-keyboard" ]]; then
        program="$root/build/$preset/tests/wayland_desktop/dn-seat-keyboard"
        break
      fi
    done
  fi
  if [[ -z $program ]]; then
    echo "${XDG_CURRENT_DESKTOP:-wayland}: no dn-seat-keyboard built (cmake --build --preset default); the seat has no keyboard" >&2
    return 0
  fi
  # A restart of the compositor starts a new one: the keyboard of the one that was killed goes
  # (it ends by itself once its connection breaks; this makes sure before its pid is replaced).
  dn_stop seat-keyboard
  DN_SEAT_KEYBOARD_DIR="$DN_DESKTOP_DIR/seat-keyboard"
  mkdir -p "$DN_SEAT_KEYBOARD_DIR"
  rm -f "$DN_SEAT_KEYBOARD_DIR/pid" "$DN_SEAT_KEYBOARD_DIR/names"
  export DN_SEAT_KEYBOARD_DIR
  dn_spawn seat-keyboard env -u XKB_DEFAULT_LAYOUT -u XKB_DEFAULT_VARIANT -u XKB_DEFAULT_OPTIONS \
    -u XKB_DEFAULT_MODEL -u XKB_DEFAULT_RULES "$program" "$DN_SEAT_KEYBOARD_DIR"
  dn_wait_until "the seat's keyboard" test -s "$DN_SEAT_KEYBOARD_DIR/pid"
}
