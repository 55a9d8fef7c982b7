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

// A fresh browser profile with every outside address unresolvable.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "ostrel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    viewport: { width: 1080, height: 760 },
    args: [
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost",
    ],
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// The screen (`v-…` section or the app) that is visible right now.
export async function visibleScreen(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll("section.screen, #v-app")].filter((e) => !e.hidden);
    return shown.map((e) => e.id).join(",");
  });
}
