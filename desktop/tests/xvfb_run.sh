#!/usr/bin/env bash
# Runs a command on a private X server with a scratch HOME, then removes both.
# Usage: xvfb_run.sh COMMAND [ARGS...]
set -euo pipefail
scratch=$(mktemp -d)
xpid=""
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Xvfb picks a free display itself and writes its number to the pipe.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start"; exit 1; }
mkdir "$scratch/home"
export DISPLAY=":$(head -n1 "$scratch/display")" HOME="$scratch/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
"$@"
