#!/usr/bin/env bash
# shellcheck shell=bash
# A private PulseAudio server for a test run: its socket, state, cookie and HOME live in
# the run's directory, so the user's own server is never seen or touched. It carries a
# null sink, a null source and a pipe source whose fifo the tests feed with known audio
# (32-bit float, mono, 48 kHz). The pipe source is the default source, the null sink the
# default sink.
#
# Sourced (by scripts/with-desktop, or alone):
#   start_pulse [DIR]  starts it under DIR/pulse (DIR defaults to $DN_DESKTOP_DIR) and
#                      exports PULSE_SERVER, PULSE_CLIENTCONFIG, PULSE_COOKIE,
#                      DN_TEST_PULSE_FIFO and DN_TEST_PULSE_DIR;
#   stop_pulse         stops it (safe to call twice, or when it never started).
# Run:  pulse.sh start|stop|kill|freeze|thaw|restart   acting on $DN_TEST_PULSE_DIR, for
#       tests that stop, kill or restart the server (fault tests). kill is a SIGKILL that
#       never resumes a frozen server first.
# Inside with-desktop the pid is kept as $DN_DESKTOP_DIR/pids/pulse and the log as
# $DN_DESKTOP_DIR/logs/pulse.log, where the driver's teardown and ctl look for them.
#
# Every wait is bounded (DN_PULSE_START_TIMEOUT seconds, 10 by default).

_pulse_log() { echo "pulse.sh: $*" >&2; }

# Where the server's pid and log are kept for the server directory $1.
_pulse_pidfile() {
  if [[ -n ${DN_DESKTOP_DIR:-} ]]; then echo "$DN_DESKTOP_DIR/pids/pulse"; else echo "$1/pid"; fi
}
_pulse_logfile() {
  if [[ -n ${DN_DESKTOP_DIR:-} ]]; then echo "$DN_DESKTOP_DIR/logs/pulse.log"; else echo "$1/pulse.log"; fi
}

# Writes the server's startup script and client configuration into $1.
_pulse_configure() {
  local dir="$1"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  chmod 700 "$dir/runtime" "$dir/state" "$dir/home"
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/native
load-module module-null-sink sink_name=dn_null_sink sink_properties='device.description="Test Null Output"'
load-module module-null-source source_name=dn_null_source description=Test\ Null\ Input
load-module module-pipe-source source_name=dn_pipe_source file=$dir/input.fifo format=float32le rate=48000 channels=1 source_properties='device.description="Test Pipe Input"'
set-default-sink dn_null_sink
set-default-source dn_pipe_source
PA
  printf 'autospawn = no\ndefault-server = unix:%s/runtime/native\n' "$dir" >"$dir/client.conf"
}

_pulse_env() {
  local dir="$1"
  export DN_TEST_PULSE_DIR="$dir"
  export PULSE_SERVER="unix:$dir/runtime/native"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  export PULSE_COOKIE="$dir/cookie"
  export DN_TEST_PULSE_FIFO="$dir/input.fifo"
}

# Starts the daemon in the background and waits until it answers.
_pulse_launch() {
  local dir="$1"
  rm -f "$dir/input.fifo" "$dir/runtime/native"  # the pipe source makes its own fifo
  local pidfile logfile
  pidfile="$(_pulse_pidfile "$dir")"
  logfile="$(_pulse_logfile "$dir")"
  mkdir -p "$(dirname "$pidfile")" "$(dirname "$logfile")"
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
      PULSE_STATE_PATH="$dir/state" XDG_CONFIG_HOME="$dir/home/.config"
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    exec setsid pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no --disable-shm=yes --log-target=file:"$logfile" --log-level=notice
  ) </dev/null >/dev/null 2>&1 &
  echo $! >"$pidfile"
  disown $! 2>/dev/null || true  # the test driver stops it; no job notices in the run's output
  local timeout="${DN_PULSE_START_TIMEOUT:-10}" waited=0
  until [[ -p "$dir/input.fifo" ]] && timeout 2 pactl info >/dev/null 2>&1; do
    if ! _pulse_alive "$(cat "$pidfile")"; then
      _pulse_log "pulseaudio exited at start; see $logfile"
      return 1
    fi
    if ((waited >= timeout * 20)); then
      _pulse_log "pulseaudio did not answer within ${timeout}s"
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
}

start_pulse() {
  local dir="${1:-${DN_DESKTOP_DIR:?start_pulse needs the run directory}}/pulse"
  if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    _pulse_log "pulseaudio and pactl are needed (scripts/setup installs them)"
    return 1
  fi
  _pulse_configure "$dir"
  _pulse_env "$dir"
  _pulse_launch "$dir"
}

# Whether the process runs (a zombie left for its reaper counts as gone).
_pulse_alive() {
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" || return 1
  [[ -n "$state" && "$state" != Z ]]
}

# Kills the server at once (SIGKILL) and waits until it is gone.
_pulse_kill() {
  local dir="$1" pid pidfile
  pidfile="$(_pulse_pidfile "$dir")"
  pid="$(cat "$pidfile" 2>/dev/null)" || return 0
  [[ -n "$pid" ]] || return 0
  # No SIGCONT first: a frozen server must die without answering what waits for it.
  kill -KILL "$pid" 2>/dev/null
  local waited=0
  while _pulse_alive "$pid" && ((waited < 200)); do
    sleep 0.05
    waited=$((waited + 1))
  done
  rm -f "$pidfile"
}

stop_pulse() {
  local dir="${DN_TEST_PULSE_DIR:-}"
  [[ -n "$dir" ]] || return 0
  local pid
  pid="$(cat "$(_pulse_pidfile "$dir")" 2>/dev/null)" || return 0
  kill -CONT "$pid" 2>/dev/null
  kill -TERM "$pid" 2>/dev/null
  local waited=0
  while _pulse_alive "$pid" && ((waited < 100)); do
    sleep 0.05
    waited=$((waited + 1))
  done
  _pulse_kill "$dir"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -u
  dir="${DN_TEST_PULSE_DIR:?DN_TEST_PULSE_DIR names the server directory}"
  case "${1:-}" in
    start) _pulse_configure "$dir" && _pulse_env "$dir" && _pulse_launch "$dir" ;;
    stop) stop_pulse ;;
    kill) _pulse_kill "$dir" ;;
    freeze) kill -STOP "$(cat "$(_pulse_pidfile "$dir")")" ;;
    thaw) kill -CONT "$(cat "$(_pulse_pidfile "$dir")")" ;;
    restart) _pulse_kill "$dir" && _pulse_env "$dir" && _pulse_launch "$dir" ;;
    *)
      echo "usage: pulse.sh start|stop|kill|freeze|thaw|restart (with DN_TEST_PULSE_DIR set)" >&2
      exit 2
      ;;
  esac
fi
