#!/bin/sh
# unit_test.sh PACKAGING WORK BACKUPLOG MANDIR
#
# The systemd unit, filled in with the built program's path: its start-up
# order, restart, output and sandbox settings; then "systemd-analyze
# verify", which also checks that ExecStart names an executable and that
# the manual page it documents exists (in MANDIR, as built); then the
# exposure rating of "systemd-analyze security", which must be 2.5 or
# lower. Without systemd-analyze the last two are skipped (exit 77) after
# the settings have been checked.
set -eu
packaging=$1 work=$2 program=$3 mandir=$4
rm -rf "$work"
mkdir -p "$work/man/man8"
unit=$work/backuplog.service
sed "s|@BACKUPLOG_PATH@|$program|g" "$packaging/systemd/backuplog.service.in" >"$unit"

for line in "After=local-fs.target" "Restart=always" "StandardOutput=journal" \
  "Type=simple" "ExecStart=$program" "ProtectSystem=strict" "ReadWritePaths=-/www/log -/kiv" \
  "NoNewPrivileges=yes" "PrivateDevices=yes" "PrivateNetwork=yes" "ProtectKernelTunables=yes"; do
  grep -qxF "$line" "$unit" || { echo "backuplog.service lacks $line" >&2; exit 1; }
done
if grep -q "@[A-Z_]*@" "$unit"; then
  echo "backuplog.service: placeholder left" >&2
  exit 1
fi

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIPPED: systemd-analyze not found: verify and security rating"
  exit 77
fi
# verify reports unknown keys and bad values as warnings but exits 0: any
# message about the unit counts as a failure.
cp "$mandir/backuplog.8" "$work/man/man8/"
if ! MANPATH=$work/man systemd-analyze verify "$unit" >"$work/verify.log" 2>&1; then
  cat "$work/verify.log" >&2
  exit 1
fi
if grep -F "backuplog.service" "$work/verify.log" >&2; then
  exit 1
fi
echo "backuplog.service: verified"

# The threshold is in tenths: 25 is an exposure of 2.5.
if ! systemd-analyze security --offline=yes --threshold=25 "$unit" >"$work/security.log" 2>&1; then
  grep -v '✓' "$work/security.log" >&2
  echo "backuplog.service: exposure above 2.5" >&2
  exit 1
fi
grep "Overall exposure level" "$work/security.log"
