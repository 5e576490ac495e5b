#!/usr/bin/env bash
# Puts the wlroots protocol descriptions the Wayland mechanisms are generated from
# (wayland-scanner) into a per-machine cache: wlr-data-control-unstable-v1.xml (the
# clipboard), virtual-keyboard-unstable-v1.xml (posting keys) and
# wlr-foreign-toplevel-management-unstable-v1.xml (the window list), with wlroots' licence.
#
# Why: no Debian 12 binary package ships these XML files (wayland-protocols carries only
# the stable, staging and unstable sets of freedesktop.org); Debian's wlroots source
# package does, in its protocol/ folder. We fetch that source package with apt-get through
# a private apt configuration (its own sources list, lists and cache; the system's sources
# are left untouched) - apt verifies the archive signature and the files' checksums - as
# scripts/setup-opus.sh does for the codecs, and keep only the three files.
#
# Usage: scripts/setup-wlr-protocols.sh [PREFIX]
#   PREFIX defaults to $DN_WLR_PROTOCOLS_DIR, else ${HOME}/.cache/dictation-native/wlr-protocols.
#   Progress goes to standard error; the prefix is printed on standard output.
# A second run with the files in place does nothing.
set -euo pipefail

WLROOTS_VERSION=0.15.1
SUITE=bookworm
MIRROR=http://deb.debian.org/debian
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
FILES=(wlr-data-control-unstable-v1.xml virtual-keyboard-unstable-v1.xml
  wlr-foreign-toplevel-management-unstable-v1.xml)

prefix="${1:-${DN_WLR_PROTOCOLS_DIR:-${HOME}/.cache/dictation-native/wlr-protocols}}"
say() { printf 'setup-wlr-protocols: %s\n' "$*" >&2; }

complete=1
for f in "${FILES[@]}" LICENSE; do [[ -f "${prefix}/${f}" ]] || complete=0; done
if ((complete)); then
  printf '%s\n' "${prefix}"
  exit 0
fi

for tool in apt-get dpkg-source; do
  if ! command -v "${tool}" >/dev/null 2>&1; then
    say "missing tool '${tool}' (apt-get install dpkg-dev)"
    exit 1
  fi
done

mkdir -p "$(dirname "${prefix}")"
work="$(mktemp -d "$(dirname "${prefix}")/wlr-protocols.XXXXXX")"
trap 'rm -rf "${work}"' EXIT

apt_root="${work}/apt"
mkdir -p "${apt_root}/etc/sources.list.d" "${apt_root}/etc/preferences.d" \
         "${apt_root}/lists/partial" "${apt_root}/cache/archives/partial"
printf 'deb-src [signed-by=%s] %s %s main\n' "${KEYRING}" "${MIRROR}" "${SUITE}" \
  > "${apt_root}/etc/sources.list"
cat > "${apt_root}/apt.conf" <<CONF
Dir::Etc::SourceList "${apt_root}/etc/sources.list";
Dir::Etc::SourceParts "${apt_root}/etc/sources.list.d";
Dir::Etc::Preferences "${apt_root}/etc/preferences";
Dir::Etc::PreferencesParts "${apt_root}/etc/preferences.d";
Dir::State::Lists "${apt_root}/lists";
Dir::Cache "${apt_root}/cache";
CONF
if [[ "$(id -u)" == 0 ]] && id _apt >/dev/null 2>&1; then
  chown -R _apt "${apt_root}/lists" "${apt_root}/cache"
  chmod 755 "${work}"
fi
export APT_CONFIG="${apt_root}/apt.conf"

say "fetching the ${SUITE} source index"
apt-get -q update >&2
version="$(apt-cache showsrc wlroots | awk -v want="${WLROOTS_VERSION}" '
  /^Version: / { v = $2; split(v, parts, "-"); if (parts[1] == want) print v }' | sort -V | tail -n 1)"
if [[ -z "${version}" ]]; then
  say "${SUITE} no longer offers wlroots ${WLROOTS_VERSION} as source"
  exit 1
fi
say "fetching wlroots ${version}"
mkdir -p "${work}/src"
(cd "${work}/src" && apt-get -q source "wlroots=${version}" >&2)

stage="${work}/stage"
mkdir -p "${stage}"
for f in "${FILES[@]}"; do install -m 644 "${work}/src/wlroots-${WLROOTS_VERSION}/protocol/${f}" "${stage}/${f}"; done
install -m 644 "${work}/src/wlroots-${WLROOTS_VERSION}/LICENSE" "${stage}/LICENSE"
rm -rf "${prefix}.old"
if [[ -e "${prefix}" ]]; then mv "${prefix}" "${prefix}.old"; fi
mv "${stage}" "${prefix}"
rm -rf "${prefix}.old"
say "installed into ${prefix}"
printf '%s\n' "${prefix}"
