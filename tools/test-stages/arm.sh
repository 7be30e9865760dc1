#!/usr/bin/env bash
# arm.sh [JOBS] - build for 32-bit ARM (cmake/arm-linux-gnueabihf.cmake) in
# build/test-arm and run the whole test suite under qemu-user.
#
# GoogleTest is built for the target from Debian's sources first. ctest runs
# each test program through qemu-arm; programs that the tests start in turn
# (the launcher's probe, the sandboxed service) are ARM programs too, which
# the kernel runs through qemu-arm-static once that is registered with
# binfmt_misc: done here when root, as the qemu-user-static package would
# with binfmt-support (elsewhere those tests are left out with a message).
# Missing packages are installed when root; without
# root the stage is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-$(nproc 2>/dev/null || echo 2)}
build=build/test-arm
sysroot=/usr/arm-linux-gnueabihf
binfmt=/proc/sys/fs/binfmt_misc

skip() {
  echo "arm: SKIPPED: $*" >&2
  exit 0
}

. tools/need-packages.sh
if ! need_packages g++-arm-linux-gnueabihf qemu-user qemu-user-static libgtest-dev libgmock-dev; then
  [ "$(id -u)" -ne 0 ] || exit 1 # root, and apt-get failed: that is no skip
  skip "packages are missing"
fi

# Registers qemu-arm-static for ARM executables. "F" opens the interpreter
# now, so it is found also inside the tests' private mount namespaces; "P"
# hands it the program's own argv[0].
binfmt_ready() { [ -e "$binfmt/qemu-arm" ] && grep -q '^enabled' "$binfmt/qemu-arm"; }
if ! binfmt_ready && [ "$(id -u)" -eq 0 ]; then
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" || true
  spec=/usr/share/binfmts/qemu-arm
  if [ -w "$binfmt/register" ] && [ -r "$spec" ]; then
    field() { awk -v k="$1" '$1 == k { print $2 }' "$spec"; }
    echo ":qemu-arm:M::$(field magic):$(field mask):$(field interpreter):PF" \
      >"$binfmt/register" || true
  fi
fi
# Without it only the tests that start ARM programs of their own are left out.
exclude=()
if ! binfmt_ready; then
  echo "arm: SKIPPED: launcher.LauncherRun.* and service.EndToEnd.*: qemu-arm is not" \
    "registered with binfmt_misc (run as root to register it)" >&2
  exclude=(-E '^(launcher[.]LauncherRun|service[.]EndToEnd)[.]')
fi

cmake -S /usr/src/googletest -B "$build/googletest" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$build/googletest/install" >/dev/null
cmake --build "$build/googletest" -j "$jobs" >/dev/null
cmake --install "$build/googletest" >/dev/null

# The build type a device image would use: optimised for size, as measured
# by tools/footprint.sh.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr \
  -DGTest_DIR="$PWD/$build/googletest/install/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
QEMU_LD_PREFIX=$sysroot ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 "${exclude[@]}"
