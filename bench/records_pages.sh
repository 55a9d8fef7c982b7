#!/usr/bin/env bash
# The Agents and Activity pages drawn from a full vault in chromium (40
# agents, the history that fills the slot), and the activity export's round
# trip through the loopback test host. Medians in milliseconds.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
cd "$here"
OSTREL_BUILD_DIR="$build" node bench/records_pages.mjs
