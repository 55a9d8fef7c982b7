#!/usr/bin/env bash
# ML-DSA-65 against @noble/post-quantum in the same run: key generation from a
# seed, signing a 32-byte digest ("ostrel/v1", deterministic) and
# verification. Prints each side's time per operation and the ratio
# noble / ours (above 1 means ours is faster). Sign is the per-signature
# median over distinct digests on both sides, ours also with AVX2 turned off.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
ours=$("$build"/bench/ml_dsa_bench --benchmark_format=json \
  --benchmark_filter='Keygen|SignOne|Verify' --benchmark_min_time=0.3 2>/dev/null)
cd "$here"
OURS="$ours" node --input-type=module - <<'JS'
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const ours = {};
for (const b of JSON.parse(process.env.OURS).benchmarks) {
  const us = b.real_time / 1000; // ns to us
  if (b.name === 'BM_MlDsa65_Keygen') ours.keygen = us;
  if (b.name === 'BM_MlDsa65_Verify') ours.verify = us;
  if (b.name.startsWith('BM_MlDsa65_SignOne/') && b.aggregate_name === 'median') ours.sign = us;
  if (b.name.startsWith('BM_MlDsa65_SignOnePortable/') && b.aggregate_name === 'median') ours.signPortable = us;
}

const context = new TextEncoder().encode('ostrel/v1');
const seed = new Uint8Array(32).map((_, i) => i * 7 + 1);
const now = () => Number(process.hrtime.bigint()) / 1000; // us
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };

function timeMean(fn, ms = 700) {
  fn();
  let n = 0;
  const t0 = now();
  while (now() - t0 < ms * 1000) { fn(); n++; }
  return (now() - t0) / n;
}

const { publicKey, secretKey } = ml_dsa65.keygen(seed);
const digest = new Uint8Array(32);
const sig = ml_dsa65.sign(digest, secretKey, { context, extraEntropy: false });
const noble = {};
noble.keygen = timeMean(() => ml_dsa65.keygen(seed));
const signTimes = [];
for (let i = 0; i < 301; i++) {
  const d = new Uint8Array(32);
  new DataView(d.buffer).setUint32(0, i + 1, true);
  const t0 = now();
  ml_dsa65.sign(d, secretKey, { context, extraEntropy: false });
  signTimes.push(now() - t0);
}
noble.sign = median(signTimes);
noble.verify = timeMean(() => ml_dsa65.verify(sig, digest, publicKey, { context }));

const line = (label, o, n) =>
  console.log(`ml-dsa-65 ${label.padEnd(15)} ours ${o.toFixed(1).padStart(8)} us  noble ${n.toFixed(1).padStart(8)} us  ratio ${(n / o).toFixed(2)}x`);
line('keygen', ours.keygen, noble.keygen);
line('sign', ours.sign, noble.sign);
line('sign (portable)', ours.signPortable, noble.sign);
line('verify', ours.verify, noble.verify);
JS
