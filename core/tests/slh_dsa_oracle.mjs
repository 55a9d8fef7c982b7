// Differential oracle for SLH-DSA-SHAKE-128s. Reads a JSON file of cases
// ({seed: 48-byte hex, msg?: hex, ctx?: hex}) and prints, per case, the
// public key and, when msg is given, the signature with opt_rand = PK.seed.
import { readFileSync } from 'node:fs';
import { slh_dsa_shake_128s as slh } from '@noble/post-quantum/slh-dsa.js';

const unhex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const hex = (b) => Buffer.from(b).toString('hex');

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = cases.map((c) => {
  const { publicKey, secretKey } = slh.keygen(unhex(c.seed));
  const r = { pk: hex(publicKey) };
  if (c.msg !== undefined) {
    const sig = slh.sign(unhex(c.msg), secretKey, {
      context: unhex(c.ctx ?? ''),
      extraEntropy: publicKey.slice(0, 16),
    });
    r.sig = hex(sig);
  }
  return r;
});
process.stdout.write(JSON.stringify(out));
