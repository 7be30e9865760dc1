#!/bin/sh
# check_binary.sh BACKUPLOG - the shipped program links no libstdc++ and
# calls no getenv.
set -eu
exe=$1
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needed: $needed"
case "$needed" in
  *libstdc++*) echo "FAIL: $exe needs libstdc++" >&2; exit 1 ;;
esac
imports=$(nm -D --undefined-only "$exe" | awk '{print $NF}')
for symbol in getenv secure_getenv __cxa_throw __gxx_personality_v0 _Znwm _ZdlPv; do
  if echo "$imports" | grep -q "^$symbol\(@\|$\)"; then
    echo "FAIL: $exe imports $symbol" >&2
    exit 1
  fi
done
echo "ok: no libstdc++, no getenv"
