// Shared fixtures of the browser tests: a scratch HOME, the loopback test
// host on it, the command runner to prepare vaults, and Debian's chromium
// driven by playwright-core (never a downloaded browser).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, delimiter } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const BUILD = process.env.OSTREL_BUILD_DIR || join(import.meta.dirname, "../../build");
export const SOURCE = process.env.OSTREL_SOURCE_DIR || join(import.meta.dirname, "../..");
export const DATA_FOLDER = ".local/share/zur.ododeraviro.viv";
export const VAULT_FILE = "river.ostrel.json";

export function scratchHome() {
  const home = mkdtempSync(join(tmpdir(), "ostrel-e2e-"));
  return { home, cleanup: () => rmSync(home, { recursive: true, force: true }) };
}

function envFor(home) {
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  return env;
}

// Something at the vault file's path: all that `status` looks at.
export function placeVaultFile(home, content = "{}") {
  mkdirSync(join(home, DATA_FOLDER), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, DATA_FOLDER, VAULT_FILE), content, { mode: 0o600 });
}

// Runs requests through build/tools/ostrel-cmd on one App; returns the answers.
export function runCommands(home, requests) {
  const input = requests.map((r) => JSON.stringify(r)).join("\n") + "\n";
  const r = spawnSync(join(BUILD, "tools/ostrel-cmd"), [], { input, env: envFor(home), encoding: "utf8" });
  if (r.status !== 0) throw new Error("ostrel-cmd failed: " + r.stderr);
  return r.stdout.trim().split("\n").map((l) => JSON.parse(l));
}

// Starts the loopback test host on `home`; resolves with { origin, url, stop }.
export function startHost(home) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(BUILD, "tools/ostrel-test-host"), [], { env: envFor(home), stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error("test host ended with " + code)));
    lines.once("line", (line) => {
      const info = JSON.parse(line);
      const stop = () => new Promise((done) => {
        if (child.exitCode !== null) return done();
        child.removeAllListeners("exit");
        child.once("exit", () => done());
        child.stdin.end();
        setTimeout(() => child.kill("SIGKILL"), 3000).unref();
      });
      resolve({ ...info, stop });
    });
  });
}

export function findChromium() {
  if (process.env.OSTREL_CHROMIUM) return process.env.OSTREL_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("chromium not found on PATH (or set OSTREL_CHROMIUM)");
}

// How long any wait of a browser test may take before it fails, naming what
// it waited for. A safety net for a machine under the whole suite's load, not
// a guess at how fast the page is: every wait ends as soon as its state holds.
export const WAIT_LIMIT_MS = 180000;

// A fresh browser profile with every outside address unresolvable; `args`
// are further switches (the fake camera's).
export async function launchBrowser({ args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "ostrel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    viewport: { width: 1080, height: 760 },
    timeout: WAIT_LIMIT_MS,
    args: [
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost",
      ...args,
    ],
  });
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  context.setDefaultNavigationTimeout(WAIT_LIMIT_MS);
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Counts the page's commands that are still under way: sent, or answered but
// not yet handled. An init script: a command is done once the macrotask after
// its answer was read runs, by when the page's own handling of it (and any
// command it sends next, which counts itself) has run. `window.__ipcOpen`
// holds the counts by command name, `window.__ipcHandled` those done.
export const COUNT_COMMANDS = () => {
  const open = {}, handled = {};
  Object.defineProperty(window, "__ipcOpen", { value: open });
  Object.defineProperty(window, "__ipcHandled", { value: handled });
  const realFetch = window.fetch.bind(window);
  const realJson = Response.prototype.json;
  // A task that the page clock does not hold.
  const later = (f) => { const c = new MessageChannel(); c.port1.onmessage = f; c.port2.postMessage(0); };
  const names = new WeakMap();
  const done = (cmd) => later(() => { open[cmd]--; handled[cmd] = (handled[cmd] || 0) + 1; });
  window.fetch = (input, init) => {
    const ipc = String(input && input.url !== undefined ? input.url : input).endsWith("/ipc");
    if (!ipc) return realFetch(input, init);
    let cmd = "";
    try { cmd = String(JSON.parse(init.body).cmd); } catch (e) { /* not a command */ }
    open[cmd] = (open[cmd] || 0) + 1;
    return realFetch(input, init).then((r) => { names.set(r, cmd); return r; }, (e) => { done(cmd); throw e; });
  };
  Response.prototype.json = function () {
    const p = realJson.call(this);
    if (names.has(this)) {
      const cmd = names.get(this);
      names.delete(this);
      p.then(() => done(cmd), () => done(cmd));
    }
    return p;
  };
};

// Waits until the page has handled every command it sent.
export const commandsSettled = (page) =>
  page.waitForFunction(() => Object.values(window.__ipcOpen).every((n) => n === 0));

// Call before a step; the function it gives waits until the page has handled
// one more answer of `cmd` than it had before the step (while others may be
// held back).
export async function nextHandled(page, cmd) {
  const had = await page.evaluate((c) => window.__ipcHandled[c] || 0, cmd);
  return () => page.waitForFunction(([c, n]) => (window.__ipcHandled[c] || 0) > n, [cmd, had]);
}

// Counts the clipboard writes that have settled (`window.__writes`): a test
// that holds the page clock knows from it that the page has had the answer
// of a copy, also one that leaves the button's label as it was.
export const countClipboardWrites = (page) => page.evaluate(() => {
  const clip = navigator.clipboard;
  const write = clip.writeText.bind(clip);
  window.__writes = 0;
  clip.writeText = (text) => {
    const p = write(text);
    p.then(() => { window.__writes++; }, () => { window.__writes++; });
    return p;
  };
});

// The page has drawn a frame since now: what a style change asks for (a
// plate's picture, say) has been asked for, and the events of the frame are
// out.
export const framesDrawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The screen (`v-…` section or the app) that is visible right now.
export async function visibleScreen(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll("section.screen, #v-app")].filter((e) => !e.hidden);
    return shown.map((e) => e.id).join(",");
  });
}
