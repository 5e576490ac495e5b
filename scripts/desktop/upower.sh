# shellcheck shell=bash
# UPower's interface from python3-dbusmock's template on the private system bus, with a lid
# present and open. Tests change it with Properties.Set on /org/freedesktop/UPower, or with
# scripts/desktop/lid (closed, open, absent, wrong-type).
# Debian's own python3, which carries python3-dbusmock (a pyenv interpreter does not).
start_upower() {
  dn_spawn upower /usr/bin/python3 -m dbusmock --system --template upower \
    --parameters '{"LidIsPresent": true, "LidIsClosed": false, "DaemonVersion": "0.99.20"}'
  dn_wait_until "UPower (dbusmock)" dn_name_owned "$DBUS_SYSTEM_BUS_ADDRESS" org.freedesktop.UPower
}
stop_upower() { dn_stop upower; }
