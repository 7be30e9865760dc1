#!/usr/bin/env bash
# footprint.sh [BUILD-TYPE] - size and run-time dependencies of the shipped
# programs on the host and on 32-bit ARM.
#
# Builds backuplog, the ini tool and the eventlog command with BUILD-TYPE
# (default MinSizeRel; Release for comparison) in build/footprint-host and
# build/footprint-arm, strips a copy of each and prints a table: stripped
# size in bytes and the libraries named in the dynamic section. The ARM
# build needs g++-arm-linux-gnueabihf (see tools/test-stages/arm.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-MinSizeRel}
jobs=$(nproc 2>/dev/null || echo 2)
# TARGET or TARGET:FILE when the program's file is named otherwise.
programs=(backuplog ini eventlog_tool:eventlog)

# build TARGET-NAME DIR STRIP CMAKE-ARGS...
build() {
  local name=$1 dir=$2 strip=$3
  shift 3
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DEVENTLOG_TESTS=OFF "$@" >/dev/null
  for entry in "${programs[@]}"; do
    local target=${entry%%:*} program=${entry#*:}
    cmake --build "$dir" -j "$jobs" --target "$target" >/dev/null 2>&1 || continue
    local exe
    exe=$(find "$dir" -type f -name "$program" -perm -u+x | head -n 1)
    [ -n "$exe" ] || continue
    "$strip" -o "$dir/$program.stripped" "$exe"
    local size needed
    size=$(stat -c %s "$dir/$program.stripped")
    needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    printf '| %s | %s | %s | %s |\n' "$program" "$name" "$size" "${needed% }"
  done
}

echo "Build type: $type"
echo
echo "| program | target | stripped bytes | needed at run time |"
echo "|---|---|---:|---|"
build "x86_64 (host)" build/footprint-host strip
if command -v arm-linux-gnueabihf-g++ >/dev/null; then
  build "32-bit ARM" build/footprint-arm arm-linux-gnueabihf-strip \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake"
else
  echo "footprint: no arm-linux-gnueabihf-g++, ARM left out" >&2
fi
