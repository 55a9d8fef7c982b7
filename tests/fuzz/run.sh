#!/usr/bin/env bash
# One fuzz target for a while: run.sh TARGET WORK_DIR SEED_DIR SECONDS.
# A finding leaves its input in WORK_DIR/../findings and fails.
set -euo pipefail
target=$1 work=$2 seeds=$3 seconds=$4
findings=$(dirname "$work")/findings
mkdir -p "$work" "$findings"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$findings/$(basename "$target")-" "$work" "$seeds"
