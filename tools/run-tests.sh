#!/usr/bin/env bash
# run-tests.sh - build the project in every configuration we ship or check,
# and run the whole test suite in each.
#
#   build/test-plain    g++, RelWithDebInfo (NDEBUG on: assertions must hold)
#   build/test-clang    clang, AddressSanitizer + UndefinedBehaviorSanitizer
#   build/test-ubsan    g++, UndefinedBehaviorSanitizer only (the launcher's
#                       process tests, which ASan cannot follow through vfork),
#                       with the store built without its in-place route
#
# Run as root to include the tests that need mount namespaces; elsewhere they
# skip with a message. Missing Debian packages are installed when root.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

. tools/need-packages.sh
need_packages cmake g++ clang libgtest-dev libgmock-dev libclang-rt-14-dev locales nodejs
# nodejs: the eventlog tests read its JSON back with an independent parser.
# The web page's browser test (it skips without them): Chromium, puppeteer-core.
need_packages chromium || [ "$(id -u)" -ne 0 ]
if command -v npm >/dev/null; then (cd tests/web && npm ci --no-audit --no-fund --loglevel=error); fi
need_packages dpkg-dev lintian groff-base systemd pkg-config  # the install tests

# configure_build_test DIR CMAKE-ARGS...
configure_build_test() {
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

configure_build_test build/test-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
CC=clang CXX=clang++ configure_build_test build/test-clang -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
configure_build_test build/test-ubsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=undefined -DINI_IN_PLACE=OFF
# Further stages (cross builds, fuzzing, ...), one script each.
for stage in tools/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  bash "$stage" "$jobs"
done
echo "== all test configurations passed"
