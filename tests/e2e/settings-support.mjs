// Helpers of the Settings and look tests: a vault made through the command
// runner, opened by typing its password, and a host per test.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD, DATA_FOLDER, VAULT_FILE, scratchHome, startHost, runCommands } from "./fixtures.mjs";

export const PASSWORD = "settings password 1";
export const DURESS = "settings duress pw 2";

// A fresh vault in the scratch HOME; `contract` gives it a contract address.
export function makeVault(home, { mode = 1, duress = null, contract = true } = {}) {
  const reqs = [
    { cmd: "new_seed" },
    { cmd: "create", args: { password: PASSWORD, duress, mode, label: "Settings vault", chainId: 4663 } },
  ];
  if (contract) reqs.push({ cmd: "set_contract", args: { address: "0x" + "ab".repeat(20) } });
  const answers = runCommands(home, reqs);
  for (const a of answers) if ("err" in a) throw new Error(a.err);
  return answers[1].ok;
}

// `clock`: the page's clock is installed, so that a test can hold its timers.
export async function withVaultHost(browser, prepare, body, { clock = false } = {}) {
  const { home, cleanup } = scratchHome();
  let host, page;
  const errors = [];
  try {
    if (prepare) prepare(home);
    host = await startHost(home);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => errors.push(e.message));
    if (clock) await page.clock.install();
    // The proof's own tries are refused by the policy, and the browser says
    // so on its console; every other console error counts.
    // A failed load is reported by its address below; the browser's own
    // look for a site icon is no page file and no fault.
    page.on("console", (m) => {
      if (m.type() !== "error" || m.text().startsWith("Failed to load resource")) return;
      if (!(m.text().includes(SITE) && m.text().includes("Content Security Policy"))) errors.push(m.text());
    });
    page.on("response", (r) => {
      if (r.status() >= 400 && new URL(r.url()).pathname !== "/favicon.ico") errors.push(r.status() + " " + r.url());
    });
    await body(page, host, home, errors);
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    cleanup();
  }
}

export async function unlock(page, host, password = PASSWORD) {
  await page.goto(host.url);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
  await page.fill("#uPw", password);
  await page.click("#unlockForm button");
  await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
}

// The rows of the proof list as [class, icon, title, text].
export function proofRows(page) {
  return page.$$eval("#proofOut > li", (lis) => lis.map((li) => [li.className, li.querySelector(".ic").textContent,
    li.querySelector("b").textContent, li.querySelector(".t").textContent]));
}

export const SITE = "ostrel-river.invalid";
export const FULL_PROOF = [
  ["info", "i", "This computer", /^(Connected to a network\. A normal app could go online right now\.|Not connected to any network\.)$/],
  ["ok", "✓", "HTTP request", "Tried a fetch() to https://" + SITE + ": blocked by the app's own security policy (connect-src)."],
  ["ok", "✓", "Image from another site", "Tried an image from https://" + SITE + ": blocked by the app's own security policy (img-src)."],
  ["ok", "✓", "WebSocket", "Tried a socket to wss://" + SITE + ": blocked by the app's own security policy (connect-src)."],
  ["ok", "✓", "Result: no way out", /^Nothing outside this window can open a connection either: /],
];

export function matchRows(assert, got, want = FULL_PROOF) {
  assert.equal(got.length, want.length, JSON.stringify(got));
  want.forEach((w, i) => {
    w.forEach((cell, j) => {
      if (cell instanceof RegExp) assert.match(got[i][j], cell, "row " + i);
      else assert.equal(got[i][j], cell, "row " + i);
    });
  });
}

// Runs the offline proof that `start()` begins, with the page's clock held:
// each try's 150 ms wait runs out only once the browser's report of that try
// has come in, so on a machine however busy every row names the directive
// that blocked it. The reports the page was sent are kept in
// `window.__reports` (blocked addresses, in order). Needs `clock: true`.
export async function runProof(page, start) {
  // One listener a page, however many runs it makes.
  await page.evaluate(() => {
    window.__reports = [];
    if (window.__reportsHeard) return;
    window.__reportsHeard = true;
    document.addEventListener("securitypolicyviolation", (e) => window.__reports.push(e.blockedURI));
  });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await start();
  // Row 0 says what the computer is connected to; row k follows try k.
  for (let k = 1; k <= 3; k++) {
    await page.waitForFunction((n) => window.__reports.length >= n, k);
    while ((await proofRows(page)).length <= k) await page.clock.runFor(50);
  }
  await page.clock.resume();
}

// A vault whose file is from before v0.2.0 (small slots), made from a fresh
// vault by the test kit.
export function makeOldVault(home, { duress = DURESS } = {}) {
  makeVault(home, { duress, contract: true });
  const file = join(home, DATA_FOLDER, VAULT_FILE);
  const args = ["old-file", "--password", PASSWORD];
  if (duress) args.push("--duress", duress);
  const r = spawnSync(join(BUILD, "tools/ostrel-testkit"), args, { input: readFileSync(file), encoding: "utf8" });
  if (r.status !== 0) throw new Error("ostrel-testkit old-file failed: " + r.stderr);
  writeFileSync(file, r.stdout, { mode: 0o600 });
}

// The lengths of the two slots' sealed texts in the vault file.
export function slotLengths(home) {
  const file = JSON.parse(readFileSync(join(home, DATA_FOLDER, VAULT_FILE), "utf8"));
  return file.slots.map((s) => s.sealed.length);
}
