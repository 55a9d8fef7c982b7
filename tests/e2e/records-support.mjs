// Helpers of the Agents, Activity, Backup and Checkup browser tests: vaults
// prepared through the command runner, plain companion status reports cut
// into frames, and an unlocked page on the loopback test host.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD, scratchHome, startHost, runCommands } from "./fixtures.mjs";

// The runner on many requests at once: every signature answers its frames,
// so the output outgrows the default buffer.
function runMany(home, requests) {
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  const input = requests.map((r) => JSON.stringify(r)).join("\n") + "\n";
  const r = spawnSync(join(BUILD, "tools/ostrel-cmd"), [], { input, env, encoding: "utf8", maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error("ostrel-cmd failed: " + (r.error || r.stderr));
  return r.stdout.trim().split("\n").map((l) => JSON.parse(l));
}

export const PASSWORD = "records test password";
export const CONTRACT = "0x" + "c0".repeat(20);
export const USDG = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";
export const ETH = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
export const ZERO = "0x" + "0".repeat(40);
export const addr = (n) => "0x" + n.toString(16).padStart(2, "0").repeat(20);

const B32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
function base32(bytes) {
  let out = "", bits = 0, acc = 0;
  for (const b of bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += B32[(acc >>> (bits - 5)) & 31];
      bits -= 5;
    }
    acc &= (1 << bits) - 1;
  }
  if (bits) out += B32[(acc << (5 - bits)) & 31];
  return out;
}

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return (~c >>> 0).toString(16).toUpperCase().padStart(8, "0");
}

// The frame texts that carry one payload.
export function framesOf(payload) {
  const bytes = Buffer.from(payload, "utf8");
  const text = base32(bytes), crc = crc32(bytes);
  const chunks = text.match(/.{1,480}/g) || [""];
  return chunks.map((c, i) => `OL1/${i + 1}/${chunks.length}/${crc}/${c}`);
}

// A plain ("sync") status report for the test vault, as apply_frames takes it.
export function statusRequest(view) {
  const report = { type: "sync", river: CONTRACT, chain_used: 0, next_leaf: 0, mode: 0, epoch: 0, executed: [], agents: [], ...view };
  return { cmd: "apply_frames", args: { framesIn: framesOf(JSON.stringify(report)) } };
}

export const inDays = (d) => Math.floor(Date.now() / 1000) + Math.round(d * 86400);

export function allowance(agent, { token = USDG, daily = "5000000", total = "50000000", days = 30, recipient = ZERO } = {}) {
  return { cmd: "sign", args: { action: { kind: "set_allowance", agent, token, daily_cap: daily, total_cap: total, expiry: inDays(days), recipient } } };
}
export const revoke = (agent) => ({ cmd: "sign", args: { action: { kind: "revoke", agent } } });

// A new vault (fast mode) made through the runner, then `steps`; every
// answer must be ok. Returns the answers.
export function makeVault(home, steps = [], { contract = true, label = "Records vault" } = {}) {
  const reqs = [
    { cmd: "new_seed" },
    { cmd: "create", args: { password: PASSWORD, duress: null, mode: 0, label, chainId: 4663 } },
    ...(contract ? [{ cmd: "set_contract", args: { address: CONTRACT } }] : []),
    ...steps,
  ];
  const out = runMany(home, reqs);
  out.forEach((r, i) => { if (!("ok" in r)) throw new Error(JSON.stringify(reqs[i]).slice(0, 200) + ": " + r.err); });
  return out;
}

// Runs `body(page, host, home)` on an unlocked page of a vault that
// `prepare(home)` made; the password is typed on the unlock screen.
export async function withVault(browser, prepare, body, { unlock = true, init } = {}) {
  const { home, cleanup } = scratchHome();
  let host, page;
  try {
    if (prepare) prepare(home);
    host = await startHost(home);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => { throw e; });
    if (init) await page.addInitScript(init);
    await page.goto(host.url);
    if (unlock) await unlockPage(page);
    await body(page, host, home);
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    cleanup();
  }
}

export async function unlockPage(page, password = PASSWORD) {
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
  await page.fill("#uPw", password);
  await page.click("#unlockForm button");
  await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
  // The records come in after the app shows.
  await page.waitForLoadState("networkidle");
}

export async function openPage(page, name) {
  await page.click(`.nav[data-page="${name}"]`);
  await page.waitForFunction((n) => !document.querySelector(`[data-p="${n}"]`).hidden, name);
}

export function shotDir(area) {
  const dir = join(BUILD, "e2e-shots", area);
  mkdirSync(dir, { recursive: true });
  return dir;
}

export { runCommands, scratchHome, writeFileSync };
