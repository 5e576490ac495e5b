# shellcheck shell=bash
# The AT-SPI bus launcher on the session bus, with accessibility switched on
# (org.a11y.Status IsEnabled true, as a user does in the desktop's accessibility settings).
# GSettings keeps its values in memory, so nothing of the machine's settings is read or kept.
# Started with DISPLAY set (scripts/with-desktop starts it after the X server), the launcher
# publishes the bus address as the root window's AT_SPI_BUS property; Qt 5 needs it. A user's
# session does the same: /etc/xdg/autostart/at-spi-dbus-bus.desktop runs
# `at-spi-bus-launcher --launch-immediately` in the session's initialization phase, with the
# display up (or the session bus activates it, with DISPLAY in the activation environment).
start_atspi() {
  # The launcher reads its GSettings schemas from the system (XDG_DATA_DIRS of the run names
  # none); the values stay in memory.
  GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas GSETTINGS_BACKEND=memory dn_spawn atspi /usr/libexec/at-spi-bus-launcher --launch-immediately
  dn_wait_until "the AT-SPI bus launcher" dn_name_owned "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus
  dbus-send --bus="$DBUS_SESSION_BUS_ADDRESS" --print-reply --reply-timeout=2000 --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  dn_wait_until "the accessibility bus" atspi_bus_answers
  if [[ -n ${DISPLAY:-} ]]; then dn_wait_until "the AT_SPI_BUS property" atspi_root_property; fi
}
# True when the root window names the bus the launcher hands out now.
atspi_root_property() {
  local address
  address=$(dbus-send --bus="$DBUS_SESSION_BUS_ADDRESS" --print-reply=literal --reply-timeout=1000 --dest=org.a11y.Bus \
    /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' \n') || return 1
  xprop -root AT_SPI_BUS 2>/dev/null | grep -qF "\"$address\""
}
# True when the launcher hands out an address and a bus answers there.
atspi_bus_answers() {
  local address
  address=$(dbus-send --bus="$DBUS_SESSION_BUS_ADDRESS" --print-reply=literal --reply-timeout=1000 --dest=org.a11y.Bus \
    /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' \n') || return 1
  [[ -n $address ]] && dn_name_owned "$address" org.freedesktop.DBus
}
stop_atspi() { dn_stop atspi; }
