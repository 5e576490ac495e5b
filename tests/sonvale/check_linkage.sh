#!/bin/sh
# Checks the built libsonvale: every exported function belongs to opus_* or ope_*, and at
# run time it needs nothing beyond the C library, libm and the dynamic loader (sanitizer
# runtimes allowed in sanitizer builds).
set -eu
lib="$1"
status=0

stray="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwVvDdBbRr]$/ {print $3}' | grep -Ev '^(opus_|ope_)' || true)"
if [ -n "$stray" ]; then
  echo "exported beyond opus_*/ope_*:"; echo "$stray"; status=1
fi

needed="$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
for dep in $needed; do
  case "$dep" in
    libc.so.*|libm.so.*|ld-linux*.so.*) ;;
    libasan.so.*|libubsan.so.*|libtsan.so.*) ;;
    *) echo "unexpected run-time dependency: $dep"; status=1 ;;
  esac
done

count="$(nm -D --defined-only "$lib" | grep -Ec ' T (opus_|ope_)')"
if [ "$count" -lt 120 ]; then
  echo "only $count opus_/ope_ functions exported"; status=1
fi
[ "$status" -eq 0 ] && echo "libsonvale: $count functions exported; needs: $(echo $needed)"
exit "$status"
