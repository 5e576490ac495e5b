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
