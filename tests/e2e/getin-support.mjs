// Helpers of the tests of the way in: first run, unlock, the frame and the
// player. Vaults are prepared through the command runner on a scratch HOME,
// then the page is driven through the loopback test host like a person would.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { BUILD, scratchHome, startHost, COUNT_COMMANDS } from "./fixtures.mjs";

export const SHOTS = join(BUILD, "e2e-shots/getin");

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  // Plates are background images: they load once their screen shows.
  await page.waitForLoadState("networkidle");
  // (No animation frame to wait on: a test may hold the page's clock.)
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(SHOTS, name + ".png") });
}

// Runs `body(page, host, home)` on a fresh HOME with its own test host.
// `prepare(home)` runs first (before the host holds the data folder).
export async function withHost(browser, prepare, body, { clock = false } = {}) {
  const { home, cleanup } = scratchHome();
  let host, page;
  try {
    if (prepare) await prepare(home);
    host = await startHost(home);
    page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(COUNT_COMMANDS);
    if (clock) await page.clock.install();
    await body(page, host, home);
    if (errors.length) throw new Error("page errors: " + errors.join("; "));
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    cleanup();
  }
}

// Runs requests through the runner and fails on any error answer.
// Signed actions answer with their frames: the output of a long run is large.
export function run(home, requests) {
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  const input = requests.map((r) => JSON.stringify({ cmd: r.cmd, args: r.args })).join("\n") + "\n";
  const r = spawnSync(join(BUILD, "tools/ostrel-cmd"), [], { input, env, encoding: "utf8", maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error("ostrel-cmd failed: " + (r.error || r.stderr));
  const answers = r.stdout.trim().split("\n").map((l) => JSON.parse(l));
  answers.forEach((a, i) => {
    if ("err" in a && !requests[i].mayFail) throw new Error(requests[i].cmd + ": " + a.err);
  });
  return answers.map((a) => ("ok" in a ? a.ok : { err: a.err }));
}

export const NATIVE = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
export const addr = (digit) => "0x" + String(digit).repeat(40);

// A vault made by the runner: returns its phrase, summary and password.
export function makeVault(home, { password = "first password 1", duress = null, mode = 0, label = "Runner vault", chainId = 4663 } = {}) {
  const [words, summary] = run(home, [
    { cmd: "new_seed" },
    { cmd: "create", args: { password, duress, mode, label, chainId } },
  ]);
  return { words, summary, password };
}

// Opens the vault through the page's unlock screen and waits for the app
// and its records.
export async function unlockPage(page, host, password) {
  await page.goto(host.url);
  await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
  await page.fill("#uPw", password);
  await page.click("#unlockForm button");
  await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
  await page.waitForLoadState("networkidle");
}

export const visible = (page, id) => page.waitForFunction((i) => {
  const el = document.getElementById(i);
  return el && !el.hidden;
}, id, { timeout: 60000 });

export const text = (page, sel) => page.textContent(sel);

// The answer the page got for the next command `cmd`.
export function answerOf(page, cmd) {
  return page.waitForResponse((r) => {
    if (!r.url().endsWith("/ipc")) return false;
    try { return JSON.parse(r.request().postData() || "{}").cmd === cmd; } catch (e) { return false; }
  }, { timeout: 60000 }).then((r) => r.json());
}

// Commands the page sent, by name, in order.
export function commandLog(page) {
  const log = [];
  page.on("request", (r) => {
    if (!r.url().endsWith("/ipc")) return;
    try { log.push(JSON.parse(r.postData() || "{}")); } catch (e) { /* not a command */ }
  });
  return log;
}

// Decodes the QR code on the player's canvas with the page's own reader.
export function readPlayer(page) {
  return page.evaluate(() => {
    const c = document.getElementById("qr");
    const img = c.getContext("2d").getImageData(0, 0, c.width, c.height);
    const code = jsQR(img.data, img.width, img.height);
    return { text: code ? code.data : null, info: document.getElementById("qrInfo").textContent };
  });
}
