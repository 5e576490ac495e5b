# shellcheck shell=bash
# Desktop entries in the run's XDG data directory: $XDG_DATA_HOME/applications (with-desktop
# points XDG_DATA_HOME and XDG_DATA_DIRS into the run's directory, so a lookup never finds
# the machine's own programs). Tests write their own entries there.
start_apps() {
  export DN_TEST_APPLICATIONS="$XDG_DATA_HOME/applications"
  mkdir -p "$DN_TEST_APPLICATIONS" "$XDG_DATA_DIRS"
}
stop_apps() { :; }
