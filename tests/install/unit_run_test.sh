#!/bin/sh
# unit_run_test.sh PACKAGING WORK BACKUPLOG VCLOCK
#
# The built service started by systemd under the unit's sandbox, on a
# device of its own: a private systemd runs as process 1 of new PID, mount,
# network, IPC, UTS and cgroup namespaces, with a tmpfs on /run and the
# device's /kiv and /www bound from WORK, and starts the unit as shipped
# plus a test drop-in that only adds the virtual clock, a file for the
# output, an exit when the service ends, and no start-up ordering (nothing
# else of the host's is started). Two boots: the first honours the restart
# flag (a write to /kiv) in a settings file of another owner, which keeps
# its owner and mode, and archives yesterday's entry into a log directory
# of another owner; the second adds its boot entry to the live log. Needs
# root, unshare and a systemd that can run here (exit 77, a skip,
# otherwise).
set -eu
packaging=$1 work=$2 program=$3 vclock=$4

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to run a private systemd"
command -v unshare >/dev/null 2>&1 || skip "unshare not found"
systemd=
for f in /lib/systemd/systemd /usr/lib/systemd/systemd; do
  [ -x "$f" ] && { systemd=$f; break; }
done
[ -n "$systemd" ] || skip "systemd not found"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The mount points of the device's two directories, as the sandbox makes them.
mkdir -p /kiv /www

# A cgroup of its own in each hierarchy systemd manages, so that the
# nested manager's groups stay below it and go with it.
group=eventlog-unit-test.$$
groups=
for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
  [ -e "$h/cgroup.procs" ] || continue
  if [ "$h" = /sys/fs/cgroup ] && [ -n "$groups" ]; then continue; fi
  mkdir "$h/$group" 2>/dev/null || continue
  groups="$groups $h/$group"
  # The group, bound over its hierarchy inside the namespaces, is the root
  # the manager sees: its own groups go below it, not beside the host's.
  remount="${remount:-}mount --bind $h/$group $h
"
done
cleanup() {
  for g in $groups; do
    # The kernel empties the groups once process 1 of the namespace is gone.
    tries=0
    while ! find "$g" -depth -type d -exec rmdir {} + 2>/dev/null && [ $tries -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
  done
}
trap cleanup EXIT

# manager SCRIPT: runs SCRIPT, which ends by starting systemd, as process 1
# of the new namespaces, in the cgroups made above; its status in $status.
manager() {
  status=0
  # shellcheck disable=SC2016 # $$ is the inner shell's
  sh -c 'for g in '"$groups"'; do echo $$ >"$g/cgroup.procs"; done
    exec unshare --pid --fork --mount --uts --ipc --net --cgroup --mount-proc \
      --propagation private sh "$0"' "$1" || status=$?
}

# Whether a private systemd can run here at all: a unit that only exits.
: >"$work/probe.console"
cat >"$work/probe.sh" <<EOF
set -eu
${remount:-}mount -t tmpfs -o mode=0755 tmpfs /run
mount --bind "$work/probe.console" /dev/console
mkdir -p /run/systemd/system
cat >/run/systemd/system/probe.service <<UNIT
[Unit]
DefaultDependencies=no
SuccessAction=exit-force
FailureAction=exit-force
[Service]
Type=oneshot
ExecStart=/bin/sh -c "exit 42"
SuccessExitStatus=42
UNIT
exec env -i container=eventlog-test "$systemd" --system --unit=probe.service --log-target=console
EOF
manager "$work/probe.sh"
if [ "$status" -ne 42 ]; then
  cat "$work/probe.console"
  skip "a private systemd does not run here (status $status)"
fi

# boot N CLOCK: one start of the device from the files of boot N-1 (the
# seed for boot 1). The device's /kiv and /www are $work/bootN/kiv and www,
# bound in place, so that the files outlive the namespaces.
boot() {
  n=$1 clock=$2
  out=$work/boot$n
  cp -a "$work/boot$((n - 1))" "$out"
  rm -f "$out/stdout" "$out/stderr"
  : >"$out/console"
  cat >"$work/inner.sh" <<EOF
set -eu
${remount:-}mount -t tmpfs -o mode=0755 tmpfs /run
mount --bind "$out/kiv" /kiv
mount --bind "$out/www" /www
mount --bind "$out/console" /dev/console
t=/run/eventlog-test
mkdir -p \$t /run/systemd/system/backuplog.service.d
cp "$program" \$t/backuplog
cp "$vclock" \$t/libvclock.so
sed "s|@BACKUPLOG_PATH@|\$t/backuplog|g" "$packaging/systemd/backuplog.service.in" \\
  >/run/systemd/system/backuplog.service
cat >/run/systemd/system/backuplog.service.d/test.conf <<UNIT
[Unit]
DefaultDependencies=no
SuccessAction=exit-force
FailureAction=exit-force
[Service]
Environment=TZ=UTC LD_PRELOAD=\$t/libvclock.so $clock
SuccessExitStatus=42
Restart=no
StandardOutput=file:$out/stdout
StandardError=file:$out/stderr
UNIT
exec env -i container=eventlog-test PATH=/usr/sbin:/usr/bin:/sbin:/bin \\
  "$systemd" --system --unit=backuplog.service --log-target=console
EOF
  manager "$work/inner.sh"
  # The manager exits with the service's status: 42 is the virtual clock's.
  if [ "$status" -ne 42 ]; then
    echo "boot $n: systemd ended with status $status; its console:" >&2
    cat "$out/console" "$out/stderr" >&2 2>/dev/null || true
    exit 1
  fi
}

# expect FILE TEXT: FILE holds exactly TEXT (printf format).
expect() {
  # shellcheck disable=SC2059 # the expected text is a format
  printf "$2" >"$work/expected"
  if ! cmp -s "$work/expected" "$1"; then
    echo "${1#"$work"/}: expected" >&2
    cat "$work/expected" >&2
    echo "--- found" >&2
    cat "$1" >&2 2>/dev/null || echo "(missing)" >&2
    exit 1
  fi
}

seed=$work/boot0
mkdir -p "$seed/kiv" "$seed/www/log"
printf 'restart=1\nL=PUMP-STATION-3\n' >"$seed/kiv/settings.inf"
printf '[system]\nboot=Device started\n' >"$seed/kiv/messages.conf"
printf '[status]\ntop=2\n[log]\nitem1=2021/06/03 - 22:00:00 : A: yesterday\n' \
  >"$seed/www/log/status.log"
# The settings and the log directory belong to another user, as they do
# when other tools or the web server made them: the capabilities the unit
# keeps must still let the service change them and keep the owner and mode.
chown 1234:1234 "$seed/kiv/settings.inf" "$seed/www/log"
chmod 0640 "$seed/kiv/settings.inf"

# 4 June 2021 10:00 UTC; ended by the third sleep, after the first check.
clock="VCLOCK_START=1622800800 VCLOCK_STOP_AFTER=3"
boot 1 "$clock"
expect "$work/boot1/stdout" 'Empty line at item0\n'
expect "$work/boot1/kiv/settings.inf" 'L=PUMP-STATION-3\n'
owner=$(stat -c '%u:%g %a' "$work/boot1/kiv/settings.inf")
[ "$owner" = "1234:1234 640" ] || { echo "settings.inf became $owner" >&2; exit 1; }
expect "$work/boot1/www/log/20210603.log" '[status]\ntop=1\n[log]\nitem0=2021/06/03 - 22:00:00 : A: yesterday\n'
expect "$work/boot1/www/log/index.log" '[status]\ntop=1\n[log]\nitem0=2021/06/03\n'
[ ! -e "$work/boot1/www/log/status.log" ] || { echo "boot 1 left the live log" >&2; exit 1; }

boot 2 "$clock"
expect "$work/boot2/stdout" ''
expect "$work/boot2/stderr" ''
expect "$work/boot2/www/log/status.log" '[status]\ntop=1\n[log]\nitem0=2021/06/04 - 10:01:00 : PUMP-STATION-3: Device started\n'
echo "backuplog.service: the service ran two boots under its sandbox"
