#!/bin/sh
# package_test.sh BUILD WORK CMAKE CPACK [FILE...]
#
# Makes the Debian package of the build tree BUILD with "cpack -G DEB" into
# WORK, lists it with dpkg-deb and checks: that it holds what
# "cmake --install --prefix /usr" installs, and the Debian files besides;
# every file the README names, and each FILE given (a path in the package,
# or a folder ending in "/" that must hold files, for parts that only some
# trees have); the configuration file list; computed
# dependencies on the C library alone; stripped programs and libraries
# without debug sections; start-up files naming /usr/sbin/backuplog. Then
# lintian must find no error. EVENTLOG_DEB_ARCH is the architecture of a
# cross build's package (the host's otherwise). Exit 77 (a skip) without
# dpkg-deb, dpkg-shlibdeps or lintian.
set -eu
build=$1 work=$2 cmake=$3 cpack=$4
shift 4

for tool in dpkg-deb dpkg-shlibdeps lintian readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool not found"
    exit 77
  fi
done
fail() {
  echo "package: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
(cd "$build" && "$cpack" -G DEB -B "$work") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
set -- "$work"/*.deb "$@"
deb=$1
shift
[ -f "$deb" ] || fail "no package made"
ls -l "$deb"

# Files and links, without the directories.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$work/contents"
DESTDIR=$work/install "$cmake" --install "$build" --prefix /usr >"$work/install.log"
(cd "$work/install" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
printf '%s\n' usr/share/doc/eventlog/copyright usr/share/doc/eventlog/changelog.Debian.gz \
  usr/share/lintian/overrides/eventlog >>"$work/installed"
sort -o "$work/installed" "$work/installed"
if ! cmp -s "$work/installed" "$work/contents"; then
  diff "$work/installed" "$work/contents" >&2 || true
  fail "holds other files than the install (-) and the Debian files"
fi
for f in usr/sbin/backuplog usr/bin/ini usr/lib/libinifile.a usr/lib/liblauncher.a \
  usr/include/eventlog/inifile.h usr/include/eventlog/inilock.h usr/include/eventlog/inifile.hpp \
  usr/include/eventlog/exec.h usr/lib/cmake/eventlog/eventlogConfig.cmake \
  usr/lib/cmake/eventlog/eventlogConfigVersion.cmake usr/lib/cmake/eventlog/eventlogTargets.cmake \
  usr/lib/pkgconfig/eventlog-ini.pc usr/lib/systemd/system/backuplog.service \
  usr/lib/tmpfiles.d/backuplog.conf etc/init.d/backuplog usr/share/eventlog/inittab.busybox \
  usr/share/man/man1/ini.1.gz usr/share/man/man1/eventlog.1.gz usr/share/man/man8/backuplog.8.gz \
  usr/share/doc/eventlog/examples/messages.conf usr/share/doc/eventlog/copyright \
  usr/share/doc/eventlog/changelog.Debian.gz "$@"; do
  case "$f" in
  */) grep -q "^$f." "$work/contents" || fail "nothing in $f" ;;
  *) grep -qxF "$f" "$work/contents" || fail "missing $f" ;;
  esac
done
# Nothing of the build tree or of a private header.
if grep -e internal -e "$build" "$work/contents" >&2; then fail "files that do not ship"; fi

dpkg-deb -f "$deb" Package Version Architecture Depends >"$work/control"
cat "$work/control"
# The target's C library; a cross build's names its architecture.
grep -qE "^Depends: libc6(:[a-z0-9]+)? \(>= [0-9.]+\)$" "$work/control" ||
  fail "dependencies are not the C library's"
[ "$(dpkg-deb -f "$deb" Architecture)" = "${EVENTLOG_DEB_ARCH:-$(dpkg --print-architecture)}" ] ||
  fail "architecture"
dpkg-deb -e "$deb" "$work/control.d"
[ "$(cat "$work/control.d/conffiles")" = /etc/init.d/backuplog ] || fail "conffiles"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for f in "$root"/usr/sbin/* "$root"/usr/bin/*; do
  if readelf -S "$f" | grep -qE '[.](symtab|debug_)'; then fail "${f#"$root"/} is not stripped"; fi
done
for f in "$root"/usr/lib/*.a; do
  if readelf -S "$f" | grep -q '[.]debug_'; then fail "${f#"$root"/} keeps debug sections"; fi
  readelf -s "$f" | grep -qE 'FUNC +GLOBAL +DEFAULT +[0-9]' || fail "${f#"$root"/} lost its symbols"
done
grep -qx "ExecStart=/usr/sbin/backuplog" "$root/usr/lib/systemd/system/backuplog.service" ||
  fail "the unit does not start /usr/sbin/backuplog"
grep -qx "d /www/log 0755 root root -" "$root/usr/lib/tmpfiles.d/backuplog.conf" ||
  fail "tmpfiles.d does not make /www/log"
grep -q "^DAEMON=\${BACKUPLOG_DAEMON:-/usr/sbin/backuplog}\$" "$root/etc/init.d/backuplog" ||
  fail "the init script does not start /usr/sbin/backuplog"

# Errors fail the test; warnings are printed for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian found errors"
}
grep -v '^running with root' "$work/lintian.log" || true
echo "package: ok"
