#!/usr/bin/env bash
# ML-KEM-768 against @noble/post-quantum in the same run: medians of
# keygen, encapsulation and decapsulation, and the ratio noble / ours
# (above 1 means ours is faster). "decaps" is ours from the expanded key the
# vault keeps, "decaps dk" ours from the 2400-byte dk; noble always takes dk.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$build/bench/ml_kem_bench" --benchmark_format=json --benchmark_min_time=0.2 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true >"$ours"
cd "$here"
node --input-type=module - "$ours" <<'JS'
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { readFileSync } from 'node:fs';

const ours = {};
for (const b of JSON.parse(readFileSync(process.argv[2], 'utf8')).benchmarks)
  if (b.aggregate_name === 'median') ours[b.run_name] = b.real_time * { ns: 1, us: 1e3, ms: 1e6 }[b.time_unit];

// Median over batches of the time per call, after a warm-up.
function median(fn) {
  for (let i = 0; i < 200; i++) fn();
  const per = [];
  for (let r = 0; r < 15; r++) {
    const n = 100, t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) fn();
    per.push(Number(process.hrtime.bigint() - t0) / n);
  }
  per.sort((a, b) => a - b);
  return per[per.length >> 1];
}

const seed = new Uint8Array(64).map((_, i) => i);
const msg = new Uint8Array(32).map((_, i) => 200 + i);
const { publicKey, secretKey } = ml_kem768.keygen(seed);
const { cipherText } = ml_kem768.encapsulate(publicKey, msg);
const rows = [
  ['keygen', 'BM_MlKem768_Keygen', () => ml_kem768.keygen(seed)],
  ['encaps', 'BM_MlKem768_Encaps', () => ml_kem768.encapsulate(publicKey, msg)],
  ['decaps', 'BM_MlKem768_Decaps', () => ml_kem768.decapsulate(cipherText, secretKey)],
  ['decaps dk', 'BM_MlKem768_DecapsFromBytes', () => ml_kem768.decapsulate(cipherText, secretKey)],
];
const us = (ns) => (ns / 1e3).toFixed(1).padStart(8);
console.log('ML-KEM-768   ours (us)  noble (us)  noble/ours');
for (const [name, key, fn] of rows) {
  const n = median(fn), o = ours[key];
  console.log(`${name.padEnd(10)} ${us(o)}    ${us(n)}    ${(n / o).toFixed(1).padStart(6)}x`);
}
JS
