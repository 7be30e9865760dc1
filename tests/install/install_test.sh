#!/bin/sh
# install_test.sh MODE BUILD WORK SOURCE PREFIX CMAKE CC CXX [TOOLCHAIN EMULATOR...]
#
# Installs the build tree BUILD with DESTDIR into WORK/root, as for a staging
# root file system, and checks it in one of three ways:
#   layout      every shipped file is where the README says
#   cmake       the consumer project builds with find_package and its
#               programs store and read back a key
#   pkg-config  the same programs built by direct compiler calls with
#               pkg-config --cflags --libs eventlog-ini, and eventlog for the
#               event log library (exit 77, a skip, without pkg-config)
# A cross build passes its toolchain file and emulator: the consumer is
# then built as a firmware build would build it against the staging root
# (CMAKE_FIND_ROOT_PATH, PKG_CONFIG_SYSROOT_DIR), for the same machine as
# the installed programs, and run under the emulator.
# Nothing is fetched from the network.
set -eu
mode=$1 build=$2 work=$3 source=$4 prefix=$5 cmake=$6 cc=$7 cxx=$8
shift 8
toolchain=${1:-}
[ $# -gt 0 ] && shift
# The emulator and its arguments, words without blanks.
emulator=$*

if [ "$mode" = pkg-config ] && ! command -v pkg-config >/dev/null 2>&1; then
  echo "pkg-config not found: skipped"
  exit 77
fi

# run PROGRAM ARGS...: a consumer's program, under the emulator of a cross
# build, which must have made it for the machine of the installed service.
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
run() {
  if [ -n "$toolchain" ] && [ "$(machine "$1")" != "$(machine "$staged/sbin/backuplog")" ]; then
    echo "$1 is built for $(machine "$1")" >&2
    exit 1
  fi
  # shellcheck disable=SC2086 # the emulator's words
  $emulator "$@"
}

rm -rf "$work"
mkdir -p "$work"
root=$work/root
DESTDIR=$root "$cmake" --install "$build" >"$work/install.log"
staged=$root$prefix

case "$mode" in
layout)
  # /etc for a /usr prefix, <prefix>/etc otherwise.
  if [ "$prefix" = /usr ]; then etc=$root/etc; else etc=$staged/etc; fi
  for f in sbin/backuplog lib/libinifile.a lib/liblauncher.a lib/libeventlog.a lib/libeventlog_reader.a \
    include/eventlog/inifile.h include/eventlog/inilock.h include/eventlog/exec.h \
    include/eventlog/eventlog.h include/eventlog/format.h include/eventlog/reader.h \
    lib/cmake/eventlog/eventlogConfig.cmake lib/cmake/eventlog/eventlogConfigVersion.cmake \
    lib/cmake/eventlog/eventlogTargets.cmake lib/pkgconfig/eventlog-ini.pc \
    lib/pkgconfig/eventlog.pc \
    lib/systemd/system/backuplog.service lib/tmpfiles.d/backuplog.conf \
    share/eventlog/inittab.busybox share/doc/eventlog/examples/messages.conf \
    share/man/man1/ini.1.gz share/man/man1/eventlog.1.gz share/man/man8/backuplog.8.gz; do
    [ -f "$staged/$f" ] || { echo "missing: $prefix/$f" >&2; exit 1; }
  done
  [ -x "$staged/sbin/backuplog" ] || { echo "backuplog is not executable" >&2; exit 1; }
  [ -x "$staged/bin/ini" ] || { echo "missing: $prefix/bin/ini" >&2; exit 1; }
  [ -x "$staged/bin/eventlog" ] || { echo "missing: $prefix/bin/eventlog" >&2; exit 1; }
  [ -x "$etc/init.d/backuplog" ] || { echo "missing: init.d/backuplog" >&2; exit 1; }
  # The start-up files name the installed program, not a build path.
  grep -qx "ExecStart=$prefix/sbin/backuplog" "$staged/lib/systemd/system/backuplog.service"
  grep -qx "::respawn:$prefix/sbin/backuplog" "$staged/share/eventlog/inittab.busybox"
  grep -q "^DAEMON=\${BACKUPLOG_DAEMON:-$prefix/sbin/backuplog}\$" "$etc/init.d/backuplog"
  # Internal headers stay private.
  [ ! -e "$staged/include/eventlog/inifile_internal.h" ] && [ ! -e "$staged/include/eventlog/exec_internal.h" ]
  ;;
cmake)
  if [ -n "$toolchain" ]; then
    # The staging root is searched as the target's own tree, beside the
    # toolchain's.
    "$cmake" -S "$source" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_FIND_ROOT_PATH="$root" >"$work/configure.log"
  else
    "$cmake" -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$staged" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log"
  fi
  "$cmake" --build "$work/consumer" >"$work/build.log"
  run "$work/consumer/store_user" "$work/c.ini"
  run "$work/consumer/store_user_cxx" "$work/cxx.ini"
  mkdir "$work/log"
  run "$work/consumer/eventlog_user" "$work/log"
  ;;
pkg-config)
  # The .pc file names the target's paths; the sysroot maps them into the
  # staging root, as a cross build against it would.
  export PKG_CONFIG_PATH='' PKG_CONFIG_LIBDIR="$staged/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root"
  flags=$(pkg-config --cflags --libs eventlog-ini)
  case "$flags" in *"$root"*) ;; *) echo "flags outside the staging root: $flags" >&2; exit 1 ;; esac
  # shellcheck disable=SC2086 # the flags are words
  "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/store_user" "$source/store_user.c" $flags
  # The C++ program also includes the launcher's header, which lives beside.
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -Wall -Wextra -Werror -o "$work/store_user_cxx" "$source/store_user.cpp" $flags
  run "$work/store_user" "$work/c.ini"
  run "$work/store_user_cxx" "$work/cxx.ini"
  # <eventlog/eventlog.h> and the library, with the store it needs.
  flags=$(pkg-config --cflags --libs eventlog)
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/eventlog_user" "$source/eventlog_user.c" $flags
  mkdir "$work/log"
  run "$work/eventlog_user" "$work/log"
  ;;
*)
  echo "install_test.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
echo "$mode: ok"
