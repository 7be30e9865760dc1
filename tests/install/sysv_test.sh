#!/bin/sh
# sysv_test.sh PACKAGING WORK
#
# The init script: its syntax (sh -n), then start, status, a second start,
# force-reload, stop and status against a stand-in service that, like
# backuplog, stays in the foreground and warns on standard error, with a
# private pid file, log directory and console.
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

printf '#!/bin/sh\necho "warning $$" >&2\nwhile :; do sleep 1; done\n' >"$daemon"
chmod +x "$daemon"
BACKUPLOG_DAEMON=$daemon
BACKUPLOG_PIDFILE=$work/backuplog.pid
BACKUPLOG_LOGDIR=$work/www/log
BACKUPLOG_CONSOLE=$work/console
export BACKUPLOG_DAEMON BACKUPLOG_PIDFILE BACKUPLOG_LOGDIR BACKUPLOG_CONSOLE
: >"$BACKUPLOG_CONSOLE"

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
[ -d "$BACKUPLOG_LOGDIR" ] || fail "start did not make the log directory"
sh "$script" force-reload >/dev/null || fail "force-reload failed"
old=$pid
pid=$(cat "$BACKUPLOG_PIDFILE")
[ "$pid" != "$old" ] || fail "force-reload did not start a new copy"
if kill -0 "$old" 2>/dev/null && [ -s "/proc/$old/cmdline" ]; then fail "force-reload left pid $old"; fi
# Both copies warned on the console, not on this script's output.
waited=0
until [ "$(wc -l <"$BACKUPLOG_CONSOLE")" -ge 2 ]; do
  [ $waited -lt 50 ] || fail "the console got: $(cat "$BACKUPLOG_CONSOLE")"
  sleep 0.1
  waited=$((waited + 1))
done
[ "$(cat "$BACKUPLOG_CONSOLE")" = "$(printf 'warning %s\nwarning %s' "$old" "$pid")" ] ||
  fail "the console got: $(cat "$BACKUPLOG_CONSOLE")"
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
