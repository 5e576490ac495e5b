# shellcheck shell=bash
# A private bus standing in for the system bus, on $DN_DESKTOP_DIR/system.sock;
# DBUS_SYSTEM_BUS_ADDRESS points at it, so nothing reaches the machine's own system bus.
start_system_bus() {
  local socket="$DN_DESKTOP_DIR/system.sock"
  dn_bus_config "$DN_DESKTOP_DIR/system.conf" system "$socket"
  dn_spawn system-bus dbus-daemon --nofork --nopidfile --config-file="$DN_DESKTOP_DIR/system.conf"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$socket"
  dn_wait_until "the private system bus" dn_name_owned "$DBUS_SYSTEM_BUS_ADDRESS" org.freedesktop.DBus
}
stop_system_bus() { dn_stop system-bus; }
