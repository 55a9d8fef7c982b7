#!/usr/bin/env bash
# `make fuzz`: fresh seeds, then every fuzz target of a sanitizer build for
# SECONDS each. run_all.sh BUILD SECONDS
set -euo pipefail
build=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
dir=$build/tests/fuzz
"$dir/ostrel-fuzz-seeds" "$dir/seeds"
status=0
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] || continue
  name=${t##*/fuzz_}
  echo "== $name"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      bash "$here/run.sh" "$t" "$dir/work/$name" "$dir/seeds/$name" "$seconds" >"$dir/$name.log" 2>&1; then
    echo "   finding: see $dir/$name.log and $dir/work/findings/"
    status=1
  fi
  grep -E '^(stat::number_of_executed_units|Done )' "$dir/$name.log" || true
done
exit $status
