#!/bin/sh
# check_needed.sh PROGRAM - the program's dynamic section names the C library
# and the dynamic loader, nothing else: no libstdc++, no libgcc_s, no libm.
set -eu
exe=$1
dynamic=$(readelf -d "$exe") || { echo "FAIL: cannot read the dynamic section of $exe" >&2; exit 1; }
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$exe needs:" $needed
found_libc=no
for lib in $needed; do
  case "$lib" in
    libc.so.6 | libc.so) found_libc=yes ;; # glibc, musl
    ld-linux*.so.* | ld-musl-*.so.*) ;;
    *) echo "FAIL: $exe needs $lib at run time" >&2; exit 1 ;;
  esac
done
# A list read wrongly would pass the loop above: the C library must be there.
[ "$found_libc" = yes ] || { echo "FAIL: no C library among the needed libraries" >&2; exit 1; }
echo "ok: the C library only"
