// Reference answers for the ML-KEM-768 differential test. Reads lines
// "d z m random_ct pos flip" (hex, hex, hex, hex, decimal, decimal) and
// writes "ek dk ct ss ss_of_corrupted_ct ss_of_random_ct" for each.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { readFileSync } from 'node:fs';

const unhex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const hex = (b) => Buffer.from(b).toString('hex');

const out = [];
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const [d, z, m, rnd, pos, flip] = line.trim().split(/\s+/);
  const seed = new Uint8Array(64);
  seed.set(unhex(d), 0);
  seed.set(unhex(z), 32);
  const { publicKey, secretKey } = ml_kem768.keygen(seed);
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, unhex(m));
  const bad = Uint8Array.from(cipherText);
  bad[Number(pos)] ^= Number(flip);
  const ssBad = ml_kem768.decapsulate(bad, secretKey);
  const ssRnd = ml_kem768.decapsulate(unhex(rnd), secretKey);
  out.push([publicKey, secretKey, cipherText, sharedSecret, ssBad, ssRnd].map(hex).join(' '));
}
process.stdout.write(out.join('\n') + '\n');
