#!/bin/sh
# sysv_test.sh PACKAGING WORK
#
# The init script: its syntax (sh -n), then start, status, a second start,
# stop and status against a stand-in service that, like backuplog, stays in
# the foreground, with a private pid file.
set -eu
packaging=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
script=$work/backuplog
daemon=$work/fake-backuplog
sed "s|@BACKUPLOG_PATH@|/usr/sbin/backuplog|g" "$packaging/sysv/backuplog.in" >"$script"
sh -n "$script"
sh -n "$packaging/sysv/backuplog.in"
grep -qx '::respawn:@BACKUPLOG_PATH@' "$packaging/sysv/inittab.busybox"

printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >"$daemon"
chmod +x "$daemon"
BACKUPLOG_DAEMON=$daemon
BACKUPLOG_PIDFILE=$work/backuplog.pid
export BACKUPLOG_DAEMON BACKUPLOG_PIDFILE

fail() {
  echo "init script: $*" >&2
  [ -r "$BACKUPLOG_PIDFILE" ] && kill "$(cat "$BACKUPLOG_PIDFILE")" 2>/dev/null
  exit 1
}

if sh "$script" status >/dev/null; then fail "status before start says running"; fi
sh "$script" start || fail "start failed"
pid=$(cat "$BACKUPLOG_PIDFILE")
kill -0 "$pid" 2>/dev/null || fail "pid $pid from the pid file is not running"
sh "$script" status >/dev/null || fail "status after start says not running"
sh "$script" start >/dev/null || fail "second start failed"
[ "$(cat "$BACKUPLOG_PIDFILE")" = "$pid" ] || fail "second start started another copy"
sh "$script" stop || fail "stop failed"
if kill -0 "$pid" 2>/dev/null && [ -s "/proc/$pid/cmdline" ]; then fail "pid $pid still runs after stop"; fi
[ ! -e "$BACKUPLOG_PIDFILE" ] || fail "pid file left after stop"
set +e
sh "$script" status >/dev/null
rc=$?
set -e
[ "$rc" -eq 3 ] || fail "status after stop gave $rc, not 3"
if sh "$script" bogus 2>/dev/null; then fail "an unknown action succeeded"; fi
echo "init script: ok"
