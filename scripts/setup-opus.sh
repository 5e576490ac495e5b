#!/usr/bin/env bash
# Builds libopus 1.5.2 and libopusenc 0.2.1 as static, position-independent archives
# into a per-machine cache that the sonvale library links with --whole-archive, with
# their licence texts (share/doc/opus/COPYING, share/doc/libopusenc/COPYING), against
# which the notices we ship are checked (scripts/check-packages).
#
# Why: Debian 12 ships libopus 1.3.1 (without the 1.5 interface) as a non-PIC static
# archive and no static libopusenc at all. Debian 13 (trixie) holds exactly the versions
# we need as source packages, so we fetch those with apt-get through a private apt
# configuration (its own sources list, lists and cache; the system's sources are left
# untouched) - apt verifies the archive signature and the files' checksums - and build
# them once.
#
# One local change to libopus (the patch below): with custom modes enabled, 1.5.2 asks
# the CPU for its features (cpuid) in every call of opus_custom_mode_create, which the
# encoder makes several times per frame just to look up its built-in mode. Under
# virtualisation cpuid traps to the hypervisor, and that alone took a fifth of the
# encoding time here. The patch asks only when a custom mode is really built, the one
# place the answer is used; the encoded output is bit-identical.
#
# Usage: scripts/setup-opus.sh [PREFIX]
#   PREFIX defaults to $DN_OPUS_PREFIX, else ${HOME}/.cache/dictation-native/opus.
#   Progress goes to standard error; the prefix is printed on standard output, so
#   a caller can pass it on:  cmake ... -DDN_OPUS_PREFIX="$(scripts/setup-opus.sh)"
# A second run with the archives in place does nothing and takes well under a second.
set -euo pipefail

OPUS_VERSION=1.5.2
OPUSENC_VERSION=0.2.1
SUITE=trixie
MIRROR=http://deb.debian.org/debian
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

prefix="${1:-${DN_OPUS_PREFIX:-${HOME}/.cache/dictation-native/opus}}"
# Bump the revision when the build changes, so existing caches are rebuilt.
stamp="${prefix}/.built-opus-${OPUS_VERSION}-opusenc-${OPUSENC_VERSION}-r3"

say() { printf 'setup-opus: %s\n' "$*" >&2; }

if [[ -f "${stamp}" && -f "${prefix}/lib/libopus.a" && -f "${prefix}/lib/libopusenc.a" \
      && -f "${prefix}/include/opus/opusenc.h" && -f "${prefix}/share/doc/opus/COPYING" \
      && -f "${prefix}/share/doc/libopusenc/COPYING" ]]; then
  printf '%s\n' "${prefix}"
  exit 0
fi

for tool in apt-get dpkg-source make cc pkg-config patch; do
  if ! command -v "${tool}" >/dev/null 2>&1; then
    say "missing tool '${tool}' (apt-get install build-essential dpkg-dev pkg-config)"
    exit 1
  fi
done
if [[ ! -r "${KEYRING}" ]]; then
  say "missing ${KEYRING} (apt-get install debian-archive-keyring)"
  exit 1
fi

# Everything is built and installed into a staging tree first; the prefix is swapped in
# whole at the end, so builds linking the old archives meanwhile are not disturbed.
mkdir -p "$(dirname "${prefix}")"
work="$(mktemp -d "$(dirname "${prefix}")/opus-build.XXXXXX")"
trap 'rm -rf "${work}"' EXIT

# A private apt: only our deb-src line, our own lists and cache.
apt_root="${work}/apt"
mkdir -p "${apt_root}/etc/sources.list.d" "${apt_root}/etc/preferences.d" \
         "${apt_root}/lists/partial" "${apt_root}/cache/archives/partial"
printf 'deb-src [signed-by=%s] %s %s main\n' "${KEYRING}" "${MIRROR}" "${SUITE}" \
  > "${apt_root}/etc/sources.list"
cat > "${apt_root}/apt.conf" <<EOF
Dir::Etc::SourceList "${apt_root}/etc/sources.list";
Dir::Etc::SourceParts "${apt_root}/etc/sources.list.d";
Dir::Etc::Preferences "${apt_root}/etc/preferences";
Dir::Etc::PreferencesParts "${apt_root}/etc/preferences.d";
Dir::State::Lists "${apt_root}/lists";
Dir::Cache "${apt_root}/cache";
EOF
# apt drops to the _apt user for downloads; it must be able to write our directories.
if [[ "$(id -u)" == 0 ]] && id _apt >/dev/null 2>&1; then
  chown -R _apt "${apt_root}/lists" "${apt_root}/cache"
  chmod 755 "${work}"
fi
export APT_CONFIG="${apt_root}/apt.conf"

say "fetching the ${SUITE} source index"
apt-get -q update >&2

# The Debian revision may move on; the upstream version must not.
pick_version() {
  apt-cache showsrc "$1" | awk -v want="$2" '
    /^Version: / { v = $2; split(v, parts, "-"); if (parts[1] == want) print v }' | sort -V | tail -n 1
}
opus_deb="$(pick_version opus "${OPUS_VERSION}")"
opusenc_deb="$(pick_version libopusenc "${OPUSENC_VERSION}")"
if [[ -z "${opus_deb}" || -z "${opusenc_deb}" ]]; then
  say "${SUITE} no longer offers opus ${OPUS_VERSION} and libopusenc ${OPUSENC_VERSION} as source"
  exit 1
fi

say "fetching opus ${opus_deb} and libopusenc ${opusenc_deb}"
mkdir -p "${work}/src"
(cd "${work}/src" && apt-get -q source "opus=${opus_deb}" "libopusenc=${opusenc_deb}" >&2)

say "patching libopus: look up the CPU's features only when a custom mode is built"
patch -d "${work}/src/opus-${OPUS_VERSION}" -p1 >&2 <<'PATCH'
--- a/celt/modes.c
+++ b/celt/modes.c
@@ -233,7 +233,7 @@
    opus_val16 *window;
    opus_int16 *logN;
    int LM;
-   int arch = opus_select_arch();
+   int arch;
    ALLOC_STACK;
 #if !defined(VAR_ARRAYS) && !defined(USE_ALLOCA)
    if (global_stack==NULL)
@@ -393,6 +393,7 @@
 
    compute_pulse_cache(mode, mode->maxLM);
 
+   arch = opus_select_arch();
    if (clt_mdct_init(&mode->mdct, 2*mode->shortMdctSize*mode->nbShortMdcts,
            mode->maxLM, arch) == 0)
       goto failure;
PATCH

jobs="$(nproc 2>/dev/null || echo 2)"
stage="${work}/stage"

say "building libopus ${OPUS_VERSION}"
(
  cd "${work}/src/opus-${OPUS_VERSION}"
  ./configure --prefix="${prefix}" --disable-shared --enable-static --with-pic \
    --enable-custom-modes --disable-doc --disable-extra-programs >&2
  make -j"${jobs}" >&2
  make install DESTDIR="${stage}" >&2
)

say "building libopusenc ${OPUSENC_VERSION}"
(
  cd "${work}/src/libopusenc-${OPUSENC_VERSION}"
  # The staged opus.pc names the final prefix; the sysroot points pkg-config at the stage.
  PKG_CONFIG_PATH="${stage}${prefix}/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="${stage}" \
    ./configure --prefix="${prefix}" \
    --disable-shared --enable-static --with-pic --disable-doc --disable-examples >&2
  make -j"${jobs}" >&2
  make install DESTDIR="${stage}" >&2
)

# The licences of what the archives hold, for the notices that ship with libsonvale.
install -D -m 644 "${work}/src/opus-${OPUS_VERSION}/COPYING" "${stage}${prefix}/share/doc/opus/COPYING"
install -D -m 644 "${work}/src/libopusenc-${OPUSENC_VERSION}/COPYING" "${stage}${prefix}/share/doc/libopusenc/COPYING"

touch "${stage}${stamp}"
rm -rf "${prefix}.old"
if [[ -e "${prefix}" ]]; then mv "${prefix}" "${prefix}.old"; fi
mv "${stage}${prefix}" "${prefix}"
rm -rf "${prefix}.old"
say "installed into ${prefix}"
printf '%s\n' "${prefix}"
