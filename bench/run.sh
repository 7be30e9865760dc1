#!/bin/bash
# Builds and runs the store's benchmark against the baselines and the peer
# libraries, and the event log's benchmark against O_APPEND + fdatasync,
# prints the tables, and refreshes docs/bench.md (the tables), docs/bench.dat
# and docs/eventlog-bench.dat (the figures), docs/bench.png and
# docs/eventlog-bench.png (the plots).
#
# usage: bash bench/run.sh [--quick] [--eventlog-only] [--dir DIR]
#   --quick          a short smoke run on small files; docs/ is left alone
#   --eventlog-only  only the event log's benchmark: its section of
#                    docs/bench.md, its figures and its plot are refreshed,
#                    the rest is left as it is
#   --dir            where the benchmark files go (default $TMPDIR, else
#                    /var/tmp); use a directory on the disk, not tmpfs, for
#                    true sync costs
#
# Run as root, it installs the Debian packages it needs when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Not build/bench: that is the bench folder of a build in build/.
build=${BENCH_BUILD_DIR:-$root/build-bench}
packages="cmake g++ pkg-config libinih-dev libiniparser-dev libglib2.0-dev gnuplot-nox"

quick=false
eventlog_only=false
args=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=true; args+=("$arg") ;;
    --eventlog-only) eventlog_only=true ;;
    *) args+=("$arg") ;;
  esac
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
targets="ini_bench eventlog_bench service_pass_bench"
$eventlog_only && targets=eventlog_bench
cmake --build "$build" -j "$(nproc)" --target $targets

store_args=("${args[@]}" --pass-bench "$build/bench/service/service_pass_bench")
# eventlog_bench takes --quick and --dir as ini_bench does.
eventlog_bench="$build/bench/eventlog/eventlog_bench"
if $quick; then
  $eventlog_only || "$build/bench/store/ini_bench" "${store_args[@]}"
  "$eventlog_bench" "${args[@]}"
  exit 0
fi

plot() { # plot DATA OUT SCRIPT
  if command -v gnuplot > /dev/null; then
    gnuplot -e "data='$1'; out='$2'" "$3"
    echo "plot: ${2#"$root/"}"
  else
    echo "gnuplot missing: no plot" >&2
  fi
}

mkdir -p "$root/docs"
if ! $eventlog_only; then
  "$build/bench/store/ini_bench" --data "$root/docs/bench.dat" "${store_args[@]}" | tee "$root/docs/bench.md"
  plot "$root/docs/bench.dat" "$root/docs/bench.png" "$root/bench/plot.gp"
fi
# The event log's section goes at the end of docs/bench.md, in place of the
# one there before (between its two marker lines).
section=$("$eventlog_bench" --data "$root/docs/eventlog-bench.dat" "${args[@]}")
printf '%s\n' "$section"
touch "$root/docs/bench.md"
kept=$(awk '/^<!-- eventlog bench -->$/ { skip = 1 } !skip { print } /^<!-- end eventlog bench -->$/ { skip = 0 }' \
  "$root/docs/bench.md")
printf '%s\n\n%s\n' "$kept" "$section" | cat -s > "$root/docs/bench.md"
plot "$root/docs/eventlog-bench.dat" "$root/docs/eventlog-bench.png" "$root/bench/eventlog/plot.gp"
