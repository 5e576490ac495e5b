# shellcheck shell=bash
# Helpers the desktop service scripts share: start a service in a process group of its
# own, stop that group, and wait (bounded) for a socket or a D-Bus name.
# Sourced by scripts/with-desktop; every path lives under $DN_DESKTOP_DIR.

# How long any one service may take to come up, in seconds.
: "${DN_DESKTOP_START_TIMEOUT:=10}"

# dn_spawn NAME CMD...: runs CMD in a new session (so it and its children form one process
# group), stdout/stderr to $DN_DESKTOP_DIR/logs/NAME.log, and records the pid in
# $DN_DESKTOP_DIR/pids/NAME. Sets DN_SPAWNED_PID.
dn_spawn() {
  local name=$1; shift
  mkdir -p "$DN_DESKTOP_DIR/logs" "$DN_DESKTOP_DIR/pids"
  setsid "$@" >>"$DN_DESKTOP_DIR/logs/$name.log" 2>&1 </dev/null &
  DN_SPAWNED_PID=$!
  disown "$DN_SPAWNED_PID" 2>/dev/null || true
  echo "$DN_SPAWNED_PID" >"$DN_DESKTOP_DIR/pids/$name"
}

# dn_stop NAME: ends the process group recorded for NAME (TERM, then KILL after a bounded
# wait) and forgets it. Quiet when NAME is not running.
dn_stop() {
  local name=$1 pidfile="$DN_DESKTOP_DIR/pids/$1" pid
  [[ -f $pidfile ]] || return 0
  pid=$(<"$pidfile")
  rm -f "$pidfile"
  [[ -n $pid ]] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + 5))
  while dn_alive "$pid" && ((SECONDS < deadline)); do sleep 0.02; done
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# dn_alive PID: true while PID runs (a zombie left to a parent that does not reap counts as
# ended).
dn_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}

# dn_kill NAME: SIGKILLs NAME's process group at once (a crash, for fault tests).
dn_kill() {
  local pidfile="$DN_DESKTOP_DIR/pids/$1" pid
  [[ -f $pidfile ]] || return 0
  pid=$(<"$pidfile")
  rm -f "$pidfile"
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# dn_wait_until DESCRIPTION CMD...: polls CMD until it succeeds, at most
# DN_DESKTOP_START_TIMEOUT seconds; fails with a message naming DESCRIPTION.
dn_wait_until() {
  local what=$1; shift
  local deadline=$((SECONDS + DN_DESKTOP_START_TIMEOUT))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "with-desktop: $what did not come up within ${DN_DESKTOP_START_TIMEOUT}s" >&2
      return 1
    fi
    sleep 0.02
  done
}

# dn_name_owned ADDRESS NAME: true when NAME has an owner on the bus at ADDRESS.
dn_name_owned() {
  dbus-send --bus="$1" --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}

# dn_bus_config FILE TYPE SOCKET: a bus configuration of TYPE (session or system) that
# listens only on SOCKET, lets everyone talk to and own anything, and activates nothing:
# every service of the run is started by its script, so a stopped service stays stopped.
dn_bus_config() {
  local file=$1 type=$2 socket=$3
  mkdir -p "$DN_DESKTOP_DIR/empty-services"
  cat >"$file" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$type</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$DN_DESKTOP_DIR/empty-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
CONF
}

# dn_wayland_session SOCKET DESKTOP: what a Wayland desktop's script exports once its
# compositor listens: WAYLAND_DISPLAY as SOCKET's full path (libwayland takes one as it is),
# XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP=DESKTOP; DISPLAY is unset.
dn_wayland_session() {
  WAYLAND_DISPLAY=$1
  XDG_SESSION_TYPE=wayland
  XDG_CURRENT_DESKTOP=$2
  export WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
  unset DISPLAY
}
# dn_wayland_session_end: takes back what dn_wayland_session exported.
dn_wayland_session_end() { unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP; }
