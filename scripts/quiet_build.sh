#!/usr/bin/env bash
# Builds for `make run` with one progress line instead of the whole build
# output; on failure it shows the errors. The full output is kept in
# BUILD/build.log, and VERBOSE=1 shows it as it comes.
# Usage: quiet_build.sh BUILD_DIR JOBS [TARGET...]   (no target: everything)
set -uo pipefail
build=$1
jobs=$2
shift 2
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
if [ "${VERBOSE:-0}" = 1 ]; then
  exec cmake --build "$build" -j "$jobs" "${targets[@]}"
fi
log="$build/build.log"
cmake --build "$build" -j "$jobs" "${targets[@]}" >"$log" 2>&1 &
pid=$!
on_tty=0
[ -t 1 ] && on_tty=1
[ "$on_tty" = 1 ] || echo "building (output in $log)"
while kill -0 "$pid" 2>/dev/null; do
  if [ "$on_tty" = 1 ]; then
    pct=$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -n1 | tr -dc '0-9')
    printf '\rbuilding %3s%%' "${pct:-0}"
  fi
  sleep 0.3
done
wait "$pid"
status=$?
[ "$on_tty" = 1 ] && printf '\r\033[K'
if [ "$status" -ne 0 ]; then
  echo "the build failed; its errors:" >&2
  grep -E -A4 'error:|error [A-Z0-9]+:|undefined reference|CMake Error|\*\*\* ' "$log" | grep -v '^gmake' | head -n 80 >&2
  echo "whole output: $log (or run with VERBOSE=1)" >&2
fi
exit "$status"
