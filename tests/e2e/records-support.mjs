// Helpers of the Agents, Activity, Backup and Checkup browser tests: vaults
// prepared through the command runner, plain companion status reports cut
// into frames, and an unlocked page on the loopback test host.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD, scratchHome, startHost, runCommands, COUNT_COMMANDS } from "./fixtures.mjs";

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

// A companion status report for the test vault, sealed to the vault's
// ML-KEM key by the test kit as the companion would; a step that makeVault
// fills in with the vault's words.
export function statusRequest(view) {
  const report = { river: CONTRACT, chain_used: 0, next_leaf: 0, mode: 0, epoch: 0, executed: [], agents: [], ...view };
  return (words) => {
    const r = spawnSync(join(BUILD, "tools/ostrel-testkit"), ["sync-kem-status", "--words", words], { input: JSON.stringify(report), encoding: "utf8" });
    if (r.status !== 0) throw new Error("ostrel-testkit sync-kem-status: " + r.stderr);
    return { cmd: "apply_frames", args: { framesIn: r.stdout.trim().split("\n") } };
  };
}

export const inDays = (d) => Math.floor(Date.now() / 1000) + Math.round(d * 86400);

export function allowance(agent, { token = USDG, daily = "5000000", total = "50000000", days = 30, recipient = ZERO } = {}) {
  return { cmd: "sign", args: { action: { kind: "set_allowance", agent, token, daily_cap: daily, total_cap: total, expiry: inDays(days), recipient } } };
}
export const revoke = (agent) => ({ cmd: "sign", args: { action: { kind: "revoke", agent } } });

// A new vault (fast mode) made through the runner, then `steps` on it (a
// step may be a function of the vault's words); every answer must be ok.
// Returns the answers of the steps.
export function makeVault(home, steps = [], { contract = true, label = "Records vault" } = {}) {
  const check = (reqs, out) => out.forEach((r, i) => {
    if (!("ok" in r)) throw new Error(JSON.stringify(reqs[i]).slice(0, 200) + ": " + r.err);
  });
  const first = [
    { cmd: "new_seed" },
    { cmd: "create", args: { password: PASSWORD, duress: null, mode: 0, label, chainId: 4663 } },
    ...(contract ? [{ cmd: "set_contract", args: { address: CONTRACT } }] : []),
  ];
  const made = runMany(home, first);
  check(first, made);
  if (!steps.length) return [];
  const words = made[0].ok;
  const rest = [{ cmd: "unlock", args: { password: PASSWORD } }, ...steps.map((s) => (typeof s === "function" ? s(words) : s))];
  const out = runMany(home, rest);
  check(rest, out);
  return out.slice(1);
}

// Runs `body(page, host, home)` on an unlocked page of a vault that
// `prepare(home)` made; the password is typed on the unlock screen.
// `clock`: the page's clock is installed, so that a test can hold its timers.
export async function withVault(browser, prepare, body, { unlock = true, init, clock = false } = {}) {
  const { home, cleanup } = scratchHome();
  let host, page;
  try {
    if (prepare) prepare(home);
    host = await startHost(home);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => { throw e; });
    await page.addInitScript(COUNT_COMMANDS);
    if (init) await page.addInitScript(init);
    if (clock) await page.clock.install();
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
