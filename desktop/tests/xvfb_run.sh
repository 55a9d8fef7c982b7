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
# Xvfb picks a free display itself and writes its number to the pipe once it
# accepts clients. -noreset: by default the server resets whenever its last
# client leaves, and a client that connects during that reset is dropped
# ("cannot open the display"); the smoke test starts and ends programs one
# after another, and its xwininfo and import come and go between them.
Xvfb -displayfd 3 -noreset -screen 0 1280x900x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xpid=$!
# The deadline is only a safety net against a server that hangs: on a busy
# machine the start can take long.
for _ in $(seq 1 1200); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xpid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start (waited for its display number):"; cat "$scratch/xvfb.log"; exit 1; }
mkdir "$scratch/home"
export DISPLAY=":$(head -n1 "$scratch/display")" HOME="$scratch/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
"$@"
