#!/usr/bin/env bash
# The page's camera scanner in Debian's chromium with its fake camera: passes
# of a 20-frame status loop and the time of one scan step.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
OSTREL_BUILD_DIR="$build" node "$here/scan_bench.mjs"
