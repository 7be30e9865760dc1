#!/bin/sh
# demo.sh BUILD_DIR - run the real backuplog through two boots of a device.
#
# The service runs against a private /kiv and /www (a mount namespace with a
# tmpfs on each: run as root) seeded from examples/seed, with a virtual
# clock that lets about three days pass in a few seconds. It prints what the
# service wrote on standard output and every file it left in /www/log.
# Nothing outside a temporary directory is changed, apart from creating the
# empty mount points /kiv and /www when they are missing.
set -eu

usage() { echo "usage: $0 BUILD_DIR (after: cmake -B BUILD_DIR && cmake --build BUILD_DIR)" >&2; exit 2; }
[ $# -eq 1 ] || usage
build=$(cd "$1" && pwd) || usage
here=$(cd "$(dirname "$0")" && pwd)
sandbox=$build/examples/backuplog-sandbox
vclock=$build/examples/libvclock.so
service=$build/service/backuplog
for f in "$sandbox" "$vclock" "$service"; do
  [ -e "$f" ] || { echo "$0: $f is missing: build the project first" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root for a private mount namespace" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/backuplog-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/boot0"
cp -R "$here/seed/." "$work/boot0/"

# About 86400 virtual seconds per real second: each 30-second check waits
# about 0.35 ms, a day passes in one second.
rate=86400

# boot NUMBER START STOP DESCRIPTION: one start of the device, from the
# files the previous boot left, until the clock passes STOP.
boot() {
  n=$1 start=$2 stop=$3
  prev=$work/boot$((n - 1)) out=$work/boot$n
  echo "=== boot $n: $4"
  echo "--- standard output of backuplog"
  status=0
  "$sandbox" -t 120 "$prev" "$out" /usr/bin/env -i TZ=UTC \
    LD_PRELOAD="$vclock" VCLOCK_START="$start" VCLOCK_STOP_AT="$stop" \
    VCLOCK_RATE=$rate "$service" || status=$?
  # The service never ends by itself: the virtual clock ends it (status 42).
  if [ "$status" -ne 42 ]; then
    echo "$0: backuplog ended with status $status" >&2
    exit 1
  fi
  for f in "$out"/www/log/*; do
    [ -e "$f" ] || continue
    echo "--- /www/log/${f##*/}"
    cat "$f"
  done
  echo
}

# 2021-06-04 08:00 UTC to 2021-06-07 08:00: the pass at start moves the
# seeded entries of 1 to 3 June into their day logs (item2 is empty, item3
# is not dated and is dropped) and sweeps the day log of 15 February (93 or
# more day numbers old); the boot entry of 4 June moves to its day log at
# the first check after midnight.
boot 1 1622793600 1623052800 "4 June 08:00 UTC to 7 June 08:00, three midnights"
# 2021-06-07 09:00 to 11:00: a new start whose boot entry stays in the live log.
boot 2 1623056400 1623063600 "7 June 09:00 UTC to 11:00"
