// The Sync page's camera scanner against Chromium's fake camera: a sealed
// 20-frame status loop at 640 x 480, each QR shown 160 ms as the vault's own
// player shows frames. Reports how many passes of the loop the page needed
// to collect every frame, and the time of one scan step (draw the picture,
// read its pixels, run the QR reader) against the 120 ms tick.
import { join } from "node:path";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { scratchHome, startHost } from "../tests/e2e/fixtures.mjs";
import { makeVault, unlock, openPage, statusFrames, writeY4m, launchCamera, CONTRACT } from "../tests/e2e/acting-support.mjs";

const FRAMES = 20, FPS = 25, HOLD = 4, RUNS = Number(process.env.SCAN_RUNS || 3);
const PASS_MS = (FRAMES * HOLD * 1000) / FPS;

function loop(words) {
  for (let pad = 0; pad < 200; pad++) {
    const executed = [];
    for (let k = 0; k < pad; k++) executed.push({ nonce: 1000 + k, ok: true, tx: "0x" + k.toString(16).padStart(64, "0") });
    const frames = statusFrames({ river: CONTRACT, nonce: 0, chain_used: 0, next_leaf: 0, mode: 0, epoch: 0, executed, agents: [] }, words);
    if (frames.length === FRAMES) return frames;
  }
  throw new Error("no status of " + FRAMES + " frames");
}

// Times each step from the draw of the camera picture to the reader's answer.
const probe = `
  window.__steps = [];
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...a) {
    if (this.canvas.id === "camCv") window.__t0 = performance.now();
    return draw.apply(this, a);
  };
  addEventListener("load", () => {
    const read = window.jsQR;
    window.jsQR = (...a) => {
      const r = read(...a);
      if (window.__t0 !== undefined) window.__steps.push(performance.now() - window.__t0);
      window.__t0 = undefined;
      return r;
    };
  });`;

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];

const scratch = mkdtempSync(join(tmpdir(), "ostrel-scan-bench-"));
const { home, cleanup } = scratchHome();
let browser, host;
try {
  const vault = makeVault(home);
  const y4m = join(scratch, "loop.y4m");
  writeY4m(y4m, loop(vault.words), { fps: FPS, hold: HOLD });
  browser = await launchCamera(y4m);
  host = await startHost(home);
  const page = await browser.context.newPage();
  await page.addInitScript(probe);
  await unlock(page, host);
  await openPage(page, "sync");
  const steps = [], passes = [];
  for (let run = 0; run < RUNS; run++) {
    await page.evaluate(() => { window.__steps = []; document.getElementById("syncOk").textContent = ""; });
    await page.click("#camBtn");
    // From the first picture the page looked at to the collection's end.
    await page.waitForFunction(() => window.__steps.length > 0);
    const t0 = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => document.getElementById("scanProg").textContent === "Camera off", null, { timeout: 60000 });
    const t1 = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => document.getElementById("syncOk").textContent || document.getElementById("syncErr").textContent);
    const err = await page.textContent("#syncErr");
    if (err) throw new Error("status refused: " + err);
    passes.push((t1 - t0) / PASS_MS);
    const mine = await page.evaluate(() => window.__steps);
    if (process.env.SCAN_DEBUG) console.log("run", run, "first", mine.slice(0, 3).map((x) => x.toFixed(1)).join(" "), "top", [...mine].sort((a, b) => b - a).slice(0, 4).map((x) => x.toFixed(1)).join(" "));
    steps.push(...mine);
  }
  // The very first step also compiles the reader; it is reported apart.
  const cold = steps.shift();
  steps.sort((a, b) => a - b);
  console.log(`scan of a ${FRAMES}-frame loop at 640x480, ${PASS_MS} ms a pass, ${RUNS} runs`);
  console.log(`  passes to complete: ${passes.map((p) => p.toFixed(2)).join(", ")} (goal: at most 2)`);
  console.log(`  scan step over ${steps.length + 1} steps: median ${pct(steps, 0.5).toFixed(1)} ms, p95 ${pct(steps, 0.95).toFixed(1)} ms, worst ${steps[steps.length - 1].toFixed(1)} ms; first step after load ${cold.toFixed(1)} ms (tick 120 ms)`);
} finally {
  if (host) await host.stop();
  if (browser) await browser.close();
  cleanup();
  rmSync(scratch, { recursive: true, force: true });
}
