#!/usr/bin/env bash
# run-tests.sh - build the project in every configuration we ship or check,
# and run the whole test suite in each.
#
#   build/test-plain    g++, RelWithDebInfo (NDEBUG on: assertions must hold)
#   build/test-clang    clang, AddressSanitizer + UndefinedBehaviorSanitizer
#   build/test-ubsan    g++, UndefinedBehaviorSanitizer only (the launcher's
#                       process tests, which ASan cannot follow through vfork)
#
# Run as root to include the tests that need mount namespaces; elsewhere they
# skip with a message. Missing Debian packages are installed when root.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "run-tests: missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# nodejs: the eventlog tests read its JSON back with an independent parser.
need_packages cmake g++ clang libgtest-dev libgmock-dev libclang-rt-14-dev nodejs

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
configure_build_test build/test-ubsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=undefined
# Further stages (cross builds, fuzzing, ...), one script each.
for stage in tools/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  bash "$stage" "$jobs"
done
echo "== all test configurations passed"
