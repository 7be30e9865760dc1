#!/bin/bash
# Builds and runs the store's benchmark against the baselines and the peer
# libraries, prints the table, and refreshes docs/bench.md (the table),
# docs/bench.dat (the figures) and docs/bench.png (the plot).
#
# usage: bash bench/run.sh [--quick] [--dir DIR]
#   --quick   a short smoke run on small files; docs/ is left alone
#   --dir     where the benchmark files go (default $TMPDIR, else /var/tmp);
#             use a directory on the disk, not tmpfs, for true sync costs
#
# Run as root, it installs the Debian packages it needs when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Not build/bench: that is the bench folder of a build in build/.
build=${BENCH_BUILD_DIR:-$root/build-bench}
packages="cmake g++ pkg-config libinih-dev libiniparser-dev libglib2.0-dev gnuplot-nox"

quick=false
for arg in "$@"; do
  [ "$arg" = --quick ] && quick=true
done

# Without root, the missing ones are named and the build goes on; cmake
# then says which benchmark it had to leave out.
. "$root/tools/need-packages.sh"
need_packages $packages || true

if ! configured=$(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DEVENTLOG_TESTS=OFF 2>&1); then
  echo "$configured" >&2
  exit 1
fi
if grep "benchmark skipped" <<< "$configured" >&2; then
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target ini_bench service_pass_bench

args=("$@" --pass-bench "$build/bench/service/service_pass_bench")

if $quick; then
  "$build/bench/store/ini_bench" "${args[@]}"
  exit 0
fi

mkdir -p "$root/docs"
"$build/bench/store/ini_bench" --data "$root/docs/bench.dat" "${args[@]}" | tee "$root/docs/bench.md"
if command -v gnuplot > /dev/null; then
  gnuplot -e "data='$root/docs/bench.dat'; out='$root/docs/bench.png'" "$root/bench/plot.gp"
  echo "plot: docs/bench.png"
else
  echo "gnuplot missing: no plot" >&2
fi
