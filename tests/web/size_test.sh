#!/bin/sh
# size_test.sh CMAKE BUILD WORK SOURCE
#
# Installs the web page's files from the build tree BUILD into WORK and checks
# that share/eventlog/www holds exactly the files of SOURCE (web/), at most
# 40 KB (40960 bytes) in all.
set -eu
cmake=$1 build=$2 work=$3 source=$4
limit=40960

rm -rf "$work"
"$cmake" --install "$build" --component www --prefix "$work/prefix" >/dev/null
www=$work/prefix/share/eventlog/www
(cd "$source" && find . -type f | sort) >"$work/want"
(cd "$www" && find . -type f | sort) >"$work/got"
if ! cmp -s "$work/want" "$work/got"; then
  echo "installed files differ from $source:" >&2
  diff "$work/want" "$work/got" >&2 || true
  exit 1
fi
total=$(find "$www" -type f -exec cat {} + | wc -c)
echo "share/eventlog/www: $total bytes in $(wc -l <"$work/got") files (limit $limit)"
[ "$total" -le "$limit" ] || { echo "over the limit" >&2; exit 1; }
