# shellcheck shell=bash
# shellcheck disable=SC2016
# gnome-keyring-daemon's Secret Service on the session bus, its login keyring unlocked with
# a throwaway password, kept under the run's temporary HOME. DISPLAY is unset, so no unlock
# prompt can ever appear. Restarting it keeps the stored items (same HOME, same password).
: "${DN_KEYRING_PASSWORD:=dn-test-keyring}"
start_keyring() {
  mkdir -p "$DN_DESKTOP_DIR/keyring-control" "$XDG_DATA_HOME/keyrings"
  chmod 700 "$DN_DESKTOP_DIR/keyring-control"
  # The login keyring is the default collection, so stored items reach the disk and outlive
  # a restart of the daemon (without this, gnome-keyring may default to its in-memory one).
  [[ -f $XDG_DATA_HOME/keyrings/default ]] || printf 'login' >"$XDG_DATA_HOME/keyrings/default"
  printf '%s' "$DN_KEYRING_PASSWORD" >"$DN_DESKTOP_DIR/keyring-password"
  dn_spawn keyring env -u DISPLAY -u WAYLAND_DISPLAY sh -c 'exec gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$1" <"$2"' sh "$DN_DESKTOP_DIR/keyring-control" "$DN_DESKTOP_DIR/keyring-password"
  dn_wait_until "gnome-keyring-daemon" dn_name_owned "$DBUS_SESSION_BUS_ADDRESS" org.freedesktop.secrets
  dn_wait_until "the unlocked login keyring" keyring_default_unlocked
}
# True when the default collection exists and is unlocked.
keyring_default_unlocked() {
  dbus-send --bus="$DBUS_SESSION_BUS_ADDRESS" --print-reply --reply-timeout=1000 --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q 'boolean false'
}
stop_keyring() { dn_stop keyring; }
