// Reference answers for the ML-DSA-65 differential test. Reads lines
// "seed message" (hex) and writes "publicKey secretKey signature" (hex) for
// each, signing deterministically with the context "ostrel/v1".
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { readFileSync } from 'node:fs';

const unhex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const hex = (b) => Buffer.from(b).toString('hex');
const context = new TextEncoder().encode('ostrel/v1');

const out = [];
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const [seed, msg] = line.trim().split(/\s+/);
  const { publicKey, secretKey } = ml_dsa65.keygen(unhex(seed));
  const sig = ml_dsa65.sign(unhex(msg), secretKey, { context, extraEntropy: false });
  out.push([publicKey, secretKey, sig].map(hex).join(' '));
}
process.stdout.write(out.join('\n') + '\n');
