// Answers that come late. For each command the unlocked page calls, its
// answer is held back while the page moves on: a lock, the idle lock, a lock
// and a duress unlock, another page, "Hide" or a newer opening of the dialog.
// Once the answer is let through it changes nothing, and no error is raised.
// The lock's own answer is the one that lands: once it is in, nothing that
// was started while it was awaited runs on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BUILD, DATA_FOLDER, VAULT_FILE, runCommands, scratchHome, startHost, COUNT_COMMANDS, commandsSettled, nextHandled } from "./fixtures.mjs";
import { launchCamera, liveTracks, statusFrames, watchCamera, writeY4m } from "./acting-support.mjs";

const PASSWORD = "late answers password";
const DURESS = "late answers duress";
const CONTRACT = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
const addr = (digit) => "0x" + String(digit).repeat(40);

// A status of one frame: the camera, which shows it, completes a set on any
// scan that reads it.
const STATUS = { river: CONTRACT, nonce: 0, chain_used: 0, next_leaf: 0, mode: 0, epoch: 0, executed: [], agents: [] };

let browser, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "ostrel-late-"));
  const y4m = join(scratch, "status.y4m");
  writeY4m(y4m, statusFrames(STATUS));
  browser = await launchCamera(y4m);
});
after(async () => {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

// A vault with a contract and one contact, and a duress vault beside it;
// `old` turns its file into the format from before v0.2.0.
function prepare(home, old) {
  const answers = runCommands(home, [
    { cmd: "new_seed" },
    { cmd: "create", args: { password: PASSWORD, duress: DURESS, mode: 0, label: "Late vault", chainId: 4663 } },
    { cmd: "set_contract", args: { address: CONTRACT } },
    ...(old ? [] : [{ cmd: "contact_save", args: { name: "Old friend", address: addr(7) } }]),
  ]);
  for (const a of answers) if (!("ok" in a)) throw new Error("runner: " + a.err);
  if (!old) return;
  const file = join(home, DATA_FOLDER, VAULT_FILE);
  const r = spawnSync(join(BUILD, "tools/ostrel-testkit"), ["old-file", "--password", PASSWORD, "--duress", DURESS],
    { input: readFileSync(file), encoding: "utf8" });
  if (r.status !== 0) throw new Error("ostrel-testkit old-file failed: " + r.stderr);
  writeFileSync(file, r.stdout, { mode: 0o600 });
}

const cmdOf = (request) => {
  try { return JSON.parse(request.postData() || "{}").cmd; } catch (e) { return ""; }
};

// Holds back the answer of the next `cmd`: the native side runs it at once,
// the page gets its answer only on `release()`.
async function holdNext(page, ipc, cmd) {
  let reached, open;
  const answered = new Promise((r) => { reached = r; });
  const gate = new Promise((r) => { open = r; });
  let taken = false;
  const handler = async (route) => {
    if (taken || cmdOf(route.request()) !== cmd) return route.fallback();
    taken = true;
    const response = await route.fetch();
    reached();
    await gate;
    await route.fulfill({ response });
  };
  await page.route(ipc, handler);
  return {
    answered,
    release: async () => {
      const delivered = page.waitForResponse((r) => r.url() === ipc && cmdOf(r.request()) === cmd);
      open();
      await delivered;
      // What the page does with it, and any command it sends next.
      await commandsSettled(page);
      await page.unroute(ipc, handler);
    },
  };
}

// What the page shows and holds: the screens, every text of the document
// (of hidden pages too), every field, the dialog, and whether a vault is open.
const snapshot = (page) => page.evaluate(() => {
  const ok = document.getElementById("dOk");
  return {
    unlocked: S !== null,
    screens: [...document.querySelectorAll("section.screen, #v-app")].filter((e) => !e.hidden).map((e) => e.id).join(),
    shown: document.body.innerText.replace(/frame \d+ of \d+/g, "frame"),
    app: document.getElementById("v-app").textContent,
    fields: [...document.querySelectorAll("input, textarea, select")].map((e) => e.value),
    dialog: document.getElementById("dlg").open ? [document.getElementById("dTitle").textContent, ok.hidden, ok.disabled] : null,
  };
});

async function openPage(page, name) {
  await page.click(`.nav[data-page="${name}"]`);
  await page.waitForFunction((n) => !document.querySelector(`[data-p="${n}"]`).hidden, name);
}

const dialogOpen = (page) => page.waitForFunction(() => document.getElementById("dlg").open);

// Unlocks as a person types it, and waits until the records are drawn.
async function unlockWith(page, password) {
  const records = await nextHandled(page, "records");
  await page.fill("#uPw", password);
  await page.press("#uPw", "Enter");
  await page.waitForFunction(() => !document.getElementById("v-app").hidden);
  await records();
}

async function lockNow(page) {
  await page.click("#lockBtn");
  await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
}

async function review(page, to) {
  await openPage(page, "send");
  await page.fill("#tTo", to);
  await page.fill("#tAmt", "1");
  await page.click('[data-p="send"] [data-review="transfer"]');
}

async function signReviewed(page) {
  await dialogOpen(page);
  await page.click("#dOk");
}

async function makeShares(page) {
  await openPage(page, "backup");
  await page.fill("#bPw", PASSWORD);
  await page.click("#sharesBtn");
  await page.waitForFunction(() => document.querySelectorAll("#backupOut .share").length === 3);
}

// How the page moves on while the answer is held back.
const MOVES = {
  lock: lockNow,
  idle: async (page) => {
    await page.clock.fastForward("05:01");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
  },
  duress: async (page) => {
    await lockNow(page);
    await unlockWith(page, DURESS);
  },
  leave: (page) => openPage(page, "home"),
  hide: (page) => page.click("#hideBackup"),
  // The camera started as a person starts it; the clicks re-arm the idle
  // timer, since the page is still the app.
  camera: async (page) => {
    await openPage(page, "sync");
    await page.click("#camBtn");
    await page.waitForFunction(() => document.getElementById("camBtn").textContent === "Stop");
  },
  newer: async (page) => {
    if (await page.evaluate(() => document.getElementById("dlg").open)) await page.click("#dClose");
    await openPage(page, "guardian");
    await page.click('[data-p="guardian"] [data-review="guardian"]');
    await page.waitForFunction(() => document.getElementById("dlg").open && document.getElementById("dTitle").textContent === "Check the form");
  },
};

// Every command of the unlocked page: what sends it, and how the page moves
// on before its answer comes. The deploy QR shows only until the first
// signature, and the rotation, which leaves the vault waiting for the chain,
// comes after every other signature.
const ROWS = [
  { cmd: "records", then: "duress", start: async (page) => { await lockNow(page); await page.fill("#uPw", PASSWORD); await page.press("#uPw", "Enter"); } },
  { cmd: "set_contract", then: "duress", start: async (page) => { await page.fill("#contractIn", addr(5)); await page.click("#contractBtn"); } },
  { cmd: "genesis", then: "duress", start: (page) => page.click("#showGenesis") },
  {
    cmd: "save_frames", then: "newer", start: async (page) => {
      await page.click("#showGenesis");
      await page.waitForFunction(() => !document.getElementById("qrBox").hidden);
      await page.click("#saveFrames");
    },
  },
  { cmd: "describe", then: "lock", start: (page) => review(page, addr(1)) },
  { cmd: "known_address", then: "newer", start: (page) => review(page, addr(2)) },
  {
    cmd: "sign", then: "idle", start: async (page) => { await review(page, addr(3)); await signReviewed(page); },
    // The review that stayed open over the lock is not left busy: Sign
    // answers that the vault is locked.
    after: async (page) => {
      await page.click("#dOk");
      await page.waitForFunction(() => document.getElementById("dErr").textContent === "the vault is locked");
      await page.screenshot({ path: join(BUILD, "e2e-shots/late/review-over-idle-lock.png") });
    },
  },
  {
    cmd: "agent_name", then: "idle", start: async (page) => {
      await openPage(page, "agents");
      await page.fill("#aName", "Late bot");
      await page.fill("#aAgent", addr(4));
      await page.fill("#aDaily", "1");
      await page.fill("#aTotal", "2");
      await page.click('[data-p="agents"] [data-review="allowance"]');
      await signReviewed(page);
    },
  },
  {
    cmd: "apply_frames", then: "duress", start: async (page) => {
      const frames = statusFrames(STATUS);
      await openPage(page, "sync");
      if (!(await page.locator("#frIn").isVisible())) await page.click(".paste summary");
      await page.fill("#frIn", frames.join("\n"));
      await page.click("#frBtn");
    },
  },
  {
    cmd: "contact_save", then: "duress", start: async (page) => {
      await openPage(page, "send");
      await page.fill("#cName", "New friend");
      await page.fill("#cAddr", addr(8));
      await page.click("#cSave");
    },
  },
  { cmd: "contact_remove", then: "lock", start: async (page) => { await openPage(page, "send"); await page.click("#contacts [data-rm]"); } },
  { cmd: "export_activity", then: "lock", start: async (page) => { await openPage(page, "activity"); await page.click("#csvBtn"); } },
  { cmd: "backup_shares", then: "hide", start: async (page) => { await openPage(page, "backup"); await page.fill("#bPw", PASSWORD); await page.click("#sharesBtn"); } },
  { cmd: "reveal_words", then: "leave", start: async (page) => { await openPage(page, "backup"); await page.fill("#bPw", PASSWORD); await page.click("#wordsBtn"); } },
  { cmd: "print_page", then: "hide", start: async (page) => { await makeShares(page); await page.click("#printBtn"); } },
  { cmd: "backup_done", then: "duress", start: async (page) => { await makeShares(page); await page.click("#storedBtn"); } },
  {
    cmd: "rotate", then: "idle", start: async (page) => {
      await openPage(page, "settings");
      await page.click("#rotateBtn");
      await signReviewed(page);
    },
  },
  {
    cmd: "lock", then: "camera",
    start: async (page) => {
      // The scan timer runs on the page's clock: held still, the camera
      // started while the answer waits reads nothing before it is in.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await page.click("#lockBtn");
    },
    lands: async (page, held, ipc) => {
      await held.release();
      await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
      const problems = [];
      const live = await liveTracks(page);
      if (live) problems.push(live + " camera track(s) live");
      // Every command the page sends from here on is noted. A lock is
      // refused, so that it cannot tidy away what came before it.
      const sent = [];
      const note = (route) => {
        const cmd = cmdOf(route.request());
        sent.push(cmd);
        return cmd === "lock" ? route.abort() : route.fallback();
      };
      await page.route(ipc, note);
      const before = await snapshot(page);
      // Scan ticks, then the idle time.
      await page.clock.runFor(1000);
      await page.clock.fastForward("05:01");
      const after = await snapshot(page);
      await page.clock.resume();
      problems.push(...Object.keys(before).filter((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k])));
      await unlockWith(page, PASSWORD);
      await page.unroute(ipc, note);
      const upTo = sent.indexOf("unlock");
      const stray = upTo < 0 ? sent : sent.slice(0, upTo);
      if (stray.length) problems.push("sent " + stray.join(" "));
      // Nothing of the closed session shows on the Sync page.
      await openPage(page, "sync");
      for (const id of ["syncErr", "syncOk"]) {
        const t = await page.textContent("#" + id);
        if (t) problems.push(id + " reads " + JSON.stringify(t));
      }
      return problems;
    },
  },
  {
    cmd: "upgrade_file", then: "lock", old: true, start: async (page) => {
      await openPage(page, "settings");
      await page.fill("#fPw", PASSWORD);
      await page.fill("#fDuress", DURESS);
      await page.click("#fBtn");
    },
  },
];

test("an answer that comes after a lock, a duress unlock, a page change, Hide or a newer opening changes nothing; the lock's own leaves nothing running", async () => {
  const failed = [];
  for (const old of [false, true]) {
    const { home, cleanup } = scratchHome();
    let host, page;
    try {
      prepare(home, old);
      host = await startHost(home);
      const ipc = host.origin + "/ipc";
      page = await browser.context.newPage();
      // Printing goes through the host's print_page, as on a Mac.
      await page.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });
      });
      // Every camera stream the page is handed, so that its live tracks can
      // be counted.
      await page.addInitScript(watchCamera());
      await page.addInitScript(COUNT_COMMANDS);
      await page.clock.install();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      await page.goto(host.url);
      await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
      await unlockWith(page, PASSWORD);
      for (const row of ROWS.filter((r) => !!r.old === old)) {
        const name = row.cmd + " then " + row.then;
        // Start each row on the Overview of the real vault, the dialog
        // closed; the duress vault is the one without a contract.
        if (await page.evaluate(() => document.getElementById("dlg").open)) await page.click("#dClose");
        if (!(await page.isHidden("#v-app")) && (await page.textContent("#hRiver")) === "Not on chain yet") await lockNow(page);
        if (!(await page.isHidden("#v-unlock"))) await unlockWith(page, PASSWORD);
        await openPage(page, "home");

        const held = await holdNext(page, ipc, row.cmd);
        await row.start(page);
        await held.answered;
        await MOVES[row.then](page);
        if (row.lands) {
          const seen = errors.length;
          const problems = await row.lands(page, held, ipc);
          if (problems.length || errors.length > seen) failed.push(name + ": " + [...problems, ...errors.slice(seen)].join(", "));
          continue;
        }
        const before = await snapshot(page);
        const seen = errors.length;
        await held.release();
        const after = await snapshot(page);
        const changed = Object.keys(before).filter((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
        if (changed.length || errors.length > seen) failed.push(name + ": " + [...changed, ...errors.slice(seen)].join(", "));
        else if (row.after) await row.after(page);
      }
    } finally {
      if (page) await page.close();
      if (host) await host.stop();
      cleanup();
    }
  }
  assert.deepEqual(failed, []);
});
