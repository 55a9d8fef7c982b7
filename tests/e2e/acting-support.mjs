// Helpers of the acting tests (review and signing, Sync, Send, Receive): vaults
// prepared through the command runner, the test kit that plays the
// companion's side, a camera video made of QR frames, and a chromium with
// Chromium's fake capture device.
import { spawnSync } from "node:child_process";
import { openSync, writeSync, closeSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import qrcode from "qrcode-generator";
import { BUILD, launchBrowser, runCommands } from "./fixtures.mjs";

export const PASSWORD = "acting test password";
export const CONTRACT = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
export const NATIVE = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
export const USDG = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";
export const SHOTS = join(BUILD, "e2e-shots/acting");
mkdirSync(SHOTS, { recursive: true });

// A vault made by the runner: its phrase, and the answers of any further
// requests run on the same open session.
export function makeVault(home, { mode = 0, contract = CONTRACT, then = [] } = {}) {
  const reqs = [
    { cmd: "new_seed" },
    { cmd: "create", args: { password: PASSWORD, duress: null, mode, label: "Acting vault", chainId: 4663 } },
  ];
  if (contract) reqs.push({ cmd: "set_contract", args: { address: contract } });
  const answers = runCommands(home, [...reqs, ...then]);
  for (const a of answers) if (!("ok" in a)) throw new Error("runner: " + a.err);
  return { words: answers[0].ok, summary: answers[1].ok, answers: answers.slice(reqs.length) };
}

export function testkit(args, input) {
  const r = spawnSync(join(BUILD, "tools/ostrel-testkit"), args, { input, encoding: "utf8" });
  if (r.status === 2) throw new Error("ostrel-testkit: " + r.stderr);
  return r.stdout;
}

export function verifyEnvelope(words, frames) {
  return JSON.parse(testkit(["verify-envelope", "--words", words], frames.join("\n") + "\n"));
}

// Frame texts of a companion status, plain or sealed to the vault.
export function statusFrames(status, words) {
  const out = words ? testkit(["sync-kem-status", "--words", words], JSON.stringify(status))
    : testkit(["sync-status"], JSON.stringify(status));
  return out.trim().split("\n");
}

// Unlocks the page with the test password, as a person types it.
export async function unlock(page, host) {
  await page.goto(host.url);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
}

export async function openPage(page, name) {
  await page.click(`.nav[data-page="${name}"]`);
  await page.waitForFunction((n) => !document.querySelector(`[data-p="${n}"]`).hidden, name);
}

export async function dialogText(page) {
  return page.evaluate(() => ({
    open: document.getElementById("dlg").open,
    title: document.getElementById("dTitle").textContent,
    text: document.getElementById("dText").textContent,
    warn: document.getElementById("dWarn").hidden ? null : document.getElementById("dWarn").textContent,
    note: document.getElementById("dNote").textContent,
    err: document.getElementById("dErr").textContent,
  }));
}

// Reads every frame the player shows, each as it is drawn: a step draws the
// canvas and then sets the counter, and the counter's change is read in the
// same step, so no frame is missed however slow the machine is. Ends with the
// frames in order once each was seen, or with what was read after two whole
// rounds (the caller finds frames missing).
export function readPlayer(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const cv = document.getElementById("qr");
    const ctx = cv.getContext("2d");
    const got = new Map();
    let total = 0, steps = 0;
    const done = () => {
      watch.disconnect();
      resolve([...got.entries()].sort((a, b) => a[0] - b[0]).map((e) => e[1]));
    };
    const read = () => {
      steps++;
      const img = ctx.getImageData(0, 0, cv.width, cv.height);
      const code = jsQR(img.data, cv.width, cv.height);
      if (code && code.data.startsWith("OL1/")) {
        const parts = code.data.split("/");
        got.set(Number(parts[1]), code.data);
        total = Number(parts[2]);
      }
      if ((total && got.size === total) || steps > 2 * Math.max(total, 100) + 1) done();
    };
    const watch = new MutationObserver(read);
    watch.observe(document.getElementById("qrInfo"), { childList: true, characterData: true, subtree: true });
    read();
  }));
}

// A YUV4MPEG2 video of the frame texts as QR codes, each shown for `hold`
// pictures at `fps`, the whole loop once; the fake camera plays it in a loop.
export function writeY4m(file, texts, { width = 640, height = 480, fps = 10, hold = 2 } = {}) {
  const fd = openSync(file, "w");
  writeSync(fd, `YUV4MPEG2 W${width} H${height} F${fps}:1 Ip A1:1 C420jpeg\n`);
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  for (const text of texts) {
    const y = Buffer.alloc(width * height, 235);
    const q = qrcode(0, "M");
    q.addData(text, /^[0-9A-Z $%*+\-./:]*$/.test(text) ? "Alphanumeric" : "Byte");
    q.make();
    const n = q.getModuleCount();
    const cell = Math.floor(Math.min(width, height) / (n + 8));
    const x0 = Math.floor((width - cell * n) / 2), y0 = Math.floor((height - cell * n) / 2);
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        if (!q.isDark(r, c)) continue;
        for (let dy = 0; dy < cell; dy++) y.fill(16, (y0 + r * cell + dy) * width + x0 + c * cell, (y0 + r * cell + dy) * width + x0 + (c + 1) * cell);
      }
    }
    for (let k = 0; k < hold; k++) {
      writeSync(fd, "FRAME\n");
      writeSync(fd, y);
      writeSync(fd, chroma);
    }
  }
  closeSync(fd);
}

// A chromium whose camera is Chromium's fake capture device playing `y4m`
// (or, without a file, a chromium that has no camera at all). Permission
// prompts are answered yes, as a person would.
export function launchCamera(y4m) {
  const args = ["--use-fake-ui-for-media-stream"];
  if (y4m) args.push("--use-fake-device-for-media-stream", "--use-file-for-fake-video-capture=" + y4m);
  return launchBrowser({ args });
}

// Keeps every camera stream the page is handed, so that a test can see that
// each of its tracks ended; `delay` holds each answer back, as a permission
// prompt does (on a page timer: none at all without a delay, so a test that
// holds the page clock still gets its camera).
export const watchCamera = (delay = 0) => `
  window.__streams = [];
  const real = navigator.mediaDevices && navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  if (real) navigator.mediaDevices.getUserMedia = async (c) => {
    window.__asked = (window.__asked || 0) + 1;
    window.__constraints = c;
    const s = await real(c);
    if (${delay} > 0) await new Promise((r) => setTimeout(r, ${delay}));
    window.__streams.push(s);
    return s;
  };`;

export const liveTracks = (page) =>
  page.evaluate(() => window.__streams.flatMap((s) => s.getTracks()).filter((t) => t.readyState === "live").length);
