# shellcheck shell=bash
# A private D-Bus session bus on $DN_DESKTOP_DIR/session.sock.
start_session_bus() {
  local socket="$DN_DESKTOP_DIR/session.sock"
  dn_bus_config "$DN_DESKTOP_DIR/session.conf" session "$socket"
  dn_spawn session-bus dbus-daemon --nofork --nopidfile --config-file="$DN_DESKTOP_DIR/session.conf"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$socket"
  dn_wait_until "the session bus" dn_name_owned "$DBUS_SESSION_BUS_ADDRESS" org.freedesktop.DBus
}
stop_session_bus() { dn_stop session-bus; }
