#!/bin/sh
# unit_test.sh PACKAGING WORK BACKUPLOG
#
# The systemd unit, filled in with the built program's path: its start-up
# order, restart and output settings, then "systemd-analyze verify", which
# also checks that ExecStart names an executable. Without systemd-analyze the
# verify step is skipped (exit 77) after the settings have been checked.
set -eu
packaging=$1 work=$2 program=$3
rm -rf "$work"
mkdir -p "$work"
unit=$work/backuplog.service
sed "s|@BACKUPLOG_PATH@|$program|g" "$packaging/systemd/backuplog.service.in" >"$unit"

for line in "After=local-fs.target" "Restart=always" "StandardOutput=journal" \
  "Type=simple" "ExecStart=$program"; do
  grep -qxF "$line" "$unit" || { echo "backuplog.service lacks $line" >&2; exit 1; }
done
if grep -q @ "$unit"; then
  echo "backuplog.service: placeholder left" >&2
  exit 1
fi

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze not found: verify skipped"
  exit 77
fi
# verify reports unknown keys and bad values as warnings but exits 0: any
# message about the unit counts as a failure.
if ! systemd-analyze verify "$unit" >"$work/verify.log" 2>&1; then
  cat "$work/verify.log" >&2
  exit 1
fi
if grep -F "backuplog.service" "$work/verify.log" >&2; then
  exit 1
fi
echo "backuplog.service: verified"
