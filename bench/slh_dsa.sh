#!/usr/bin/env bash
# SLH-DSA-SHAKE-128s against @noble/post-quantum in the same run: medians of
# keygen, sign (32-byte digest, context "ostrel/v1", opt_rand = PK.seed) and
# verify, and the ratio peer / ours (above 1 means we are faster).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin="$build/bench/slh_dsa_bench"
[ -x "$bin" ] || { echo "slh_dsa.sh: $bin not built" >&2; exit 1; }
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$bin" --benchmark_filter='BM_SlhKeygen/0|BM_SlhSign/0|BM_SlhVerify' --benchmark_repetitions=5 \
  --benchmark_min_time=0.01 --benchmark_report_aggregates_only=true --benchmark_format=json >"$ours" 2>/dev/null
cd "$root"
OURS="$ours" node --input-type=module -e '
import { readFileSync } from "node:fs";
import { slh_dsa_shake_128s as slh } from "@noble/post-quantum/slh-dsa.js";
const scale = { ns: 1e-6, us: 1e-3, ms: 1 };
const ours = {};
for (const b of JSON.parse(readFileSync(process.env.OURS, "utf8")).benchmarks) {
  if (b.aggregate_name !== "median") continue;
  const name = b.run_name.replace(/\/0$/, "");
  ours[name] = b.real_time * scale[b.time_unit];
}
const median = (xs) => { xs.sort((a, b) => a - b); return xs[xs.length >> 1]; };
const time = (n, f) => { const xs = []; for (let i = 0; i < n; ++i) { const t = performance.now(); f(); xs.push(performance.now() - t); } return median(xs); };
const seed = Uint8Array.from({ length: 48 }, (_, i) => (7 * i + 1) & 255);
const ctx = new TextEncoder().encode("ostrel/v1");
const digest = new Uint8Array(32);
const { publicKey, secretKey } = slh.keygen(seed);
const opts = { context: ctx, extraEntropy: publicKey.slice(0, 16) };
const sig = slh.sign(digest, secretKey, opts);
const peer = {
  BM_SlhKeygen: time(5, () => slh.keygen(seed)),
  BM_SlhSign: time(3, () => slh.sign(digest, secretKey, opts)),
  BM_SlhVerify: time(20, () => slh.verify(sig, digest, publicKey, { context: ctx })),
};
const label = { BM_SlhKeygen: "keygen", BM_SlhSign: "sign", BM_SlhVerify: "verify" };
console.log("operation   ours (ms)   noble (ms)   noble/ours");
for (const k of Object.keys(label)) {
  const o = ours[k], p = peer[k];
  console.log(`${label[k].padEnd(10)} ${o.toFixed(3).padStart(10)} ${p.toFixed(3).padStart(12)} ${(p / o).toFixed(2).padStart(12)}x`);
}
'
