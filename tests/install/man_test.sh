#!/bin/sh
# man_test.sh MANDIR [INI]
#
# The manual pages as built in MANDIR: each renders with every groff
# warning enabled and none given, and its compressed copy, the one
# installed, holds the same page. With INI, the synopsis of ini(1) is the
# usage that "ini --help" prints, line for line. Exit 77 (a skip) without
# groff.
set -eu
mandir=$1 ini=${2:-}
if ! command -v groff >/dev/null 2>&1; then
  echo "SKIPPED: groff not found"
  exit 77
fi
status=0
for page in "$mandir"/ini.1 "$mandir"/eventlog.1 "$mandir"/backuplog.8; do
  # groff exits 0 after warnings: any message counts.
  warnings=$(groff -man -ww -z "$page" 2>&1) || status=1
  if [ -n "$warnings" ]; then
    echo "${page##*/}: $warnings" >&2
    status=1
  fi
  gzip -dc "$page.gz" | cmp -s - "$page" || { echo "${page##*/}.gz differs" >&2; status=1; }
done

if [ -n "$ini" ]; then
  # The synopsis as man shows it, one usage a line, and the tool's usage
  # without its "usage:" and indentation.
  synopsis=$(groff -man -Tutf8 -rLL=200n -P-cbou "$mandir/ini.1" 2>/dev/null |
    sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | sed '1d;$d;/^ *$/d;s/^ *//')
  usage=$("$ini" --help | sed -n '/^usage: /,/^$/p' | sed '/^$/d;s/^usage: //;s/^ *//')
  if [ "$synopsis" != "$usage" ]; then
    printf 'ini(1) synopsis:\n%s\n--- ini --help:\n%s\n' "$synopsis" "$usage" >&2
    status=1
  fi
fi
[ $status -eq 0 ] && echo "manual pages: ok"
exit $status
