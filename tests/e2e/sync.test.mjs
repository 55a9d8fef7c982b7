// The Sync page: the companion's sealed status played as a QR loop into
// Chromium's fake camera, scanned by the page, which stops the camera itself
// and applies it; a camera request that resolves after the page let go of
// it; no camera at all, and the paste path.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { scratchHome, startHost, COUNT_COMMANDS, commandsSettled } from "./fixtures.mjs";
import {
  CONTRACT, USDG, SHOTS, PASSWORD, makeVault, unlock, openPage, statusFrames, writeY4m, launchCamera, watchCamera, liveTracks,
} from "./acting-support.mjs";

const AGENT = "0x00000000000000000000000000000000000a9e47";
const ZERO = "0x" + "0".repeat(40);
const tx = (k) => "0x" + k.toString(16).padStart(64, "0");

// Three actions signed (a transfer, an allowance and a switch to strict mode,
// which then waits for the chain), and the status that reports all three
// executed, the agent live, and the vault in strict mode.
const SIGNED = [
  { cmd: "sign", args: { action: { kind: "transfer", token: USDG, to: AGENT, amount: "5" } } },
  { cmd: "sign", args: { action: { kind: "set_allowance", agent: AGENT, token: USDG, daily_cap: "1000000", total_cap: "9000000", expiry: 4102444800, recipient: ZERO } } },
  { cmd: "sign", args: { action: { kind: "set_mode", mode: 1 } } },
];
function status(padding = 0) {
  const executed = [0, 1, 2].map((n) => ({ nonce: n, ok: true, tx: tx(n + 1) }));
  // Executions of nonces this vault never signed are passed over; they make
  // the loop as long as a companion with a long history would.
  for (let k = 0; k < padding; k++) executed.push({ nonce: 1000 + k, ok: true, tx: tx(0xbeef00 + k) });
  return {
    river: CONTRACT, nonce: 3, chain_used: 3, next_leaf: 0, mode: 1, epoch: 0, executed,
    agents: [{ agent: AGENT, token: USDG, daily_cap: "1000000", total_cap: "9000000", expiry: 4102444800, recipient: ZERO, left_today: "1000000", left_total: "9000000" }],
  };
}
// The sealed status padded to exactly `n` frames.
export function sealedLoop(words, n) {
  for (let pad = 0; pad < 200; pad++) {
    const frames = statusFrames(status(pad), words);
    if (frames.length === n) return frames;
    if (frames.length > n) break;
  }
  throw new Error("no padding gives " + n + " frames");
}

const RESULT = "In step with the chain: action #3 is next, keys of generation 0. 3 signed actions confirmed on chain, 1 agent active.";

let scratch;
before(() => {
  scratch = mkdtempSync(join(tmpdir(), "ostrel-sync-"));
  // Any picture will do where nothing is scanned.
  writeY4m(join(scratch, "plain.y4m"), ["HELLO"]);
});
after(() => rmSync(scratch, { recursive: true, force: true }));

async function withVault(browser, initScript, body) {
  const { home, cleanup } = scratchHome();
  let host, page;
  try {
    const vault = makeVault(home, { then: SIGNED });
    host = await startHost(home);
    page = await browser.context.newPage();
    await page.addInitScript(COUNT_COMMANDS);
    if (initScript) await page.addInitScript(initScript);
    await unlock(page, host);
    await body(page, vault, host);
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    cleanup();
  }
}

const camState = (page) => page.evaluate(() => [document.getElementById("camBtn").textContent, document.getElementById("scanProg").textContent]);

test("camera: the page scans the sealed status loop, turns the camera off itself and applies it", async () => {
  const { home, cleanup } = scratchHome();
  // The phrase of the vault decides the sealing, so the video is made per vault.
  let browser, host, page;
  try {
    const vault = makeVault(home, { then: SIGNED });
    const frames = sealedLoop(vault.words, 20);
    // The loop opens with a few frames of another status of 25 frames, as
    // when the companion switches payloads: the page starts over on the new
    // crc and completes the 20-frame one.
    const y4m = join(scratch, "status.y4m");
    writeY4m(y4m, [...sealedLoop(vault.words, 25).slice(0, 6), ...frames]);
    browser = await launchCamera(y4m);
    host = await startHost(home);
    page = await browser.context.newPage();
    await page.addInitScript(watchCamera());
    await page.addInitScript(() => addEventListener("DOMContentLoaded", () => {
      window.__progress = [];
      const el = document.getElementById("scanProg");
      // Every text the label took, even two set in one go.
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) window.__progress.push(n.textContent);
      }).observe(el, { childList: true });
    }));
    await unlock(page, host);
    assert.equal(await page.locator("#pendingNote").isVisible(), true);
    await openPage(page, "sync");
    assert.deepEqual(await camState(page), ["Start camera", "Camera off"]);
    await page.click("#camBtn");
    await page.waitForFunction(() => / of 20 frames$/.test(document.getElementById("scanProg").textContent));
    assert.equal(await page.textContent("#camBtn"), "Stop");
    await page.screenshot({ path: join(SHOTS, "sync-scanning.png") });
    // However many rounds of the loop a busy machine's scanner needs.
    await page.waitForFunction(() => document.getElementById("syncOk").textContent !== "" || document.getElementById("syncErr").textContent !== "");
    assert.equal(await page.textContent("#syncErr"), "");
    assert.equal(await page.textContent("#syncOk"), RESULT);
    assert.deepEqual(await camState(page), ["Start camera", "Camera off"]);
    assert.equal(await liveTracks(page), 0);
    assert.equal(await page.evaluate(() => window.__asked), 1);
    // Video only, the rear camera preferred but not required.
    const wanted = await page.evaluate(() => window.__constraints);
    assert.ok(!wanted.audio, JSON.stringify(wanted));
    assert.ok(["environment", JSON.stringify({ ideal: "environment" })].includes(
      typeof wanted.video.facingMode === "string" ? wanted.video.facingMode : JSON.stringify(wanted.video.facingMode)), JSON.stringify(wanted));
    // Frames of the other payload were counted, then collecting began anew.
    const seenProgress = await page.evaluate(() => window.__progress);
    const other = seenProgress.findIndex((t) => / of 25 frames$/.test(t));
    assert.ok(other >= 0 && seenProgress.indexOf("1 of 20 frames", other) > other, seenProgress.join(" | "));
    assert.deepEqual(seenProgress.slice(-2), ["20 of 20 frames", "Camera off"]);
    await page.screenshot({ path: join(SHOTS, "sync-done.png") });
    // The summary and the records moved as the status says.
    await openPage(page, "home");
    assert.equal(await page.locator("#pendingNote").isHidden(), true);
    assert.equal(await page.textContent("#hNonce"), "3");
    assert.match(await page.textContent("#hMode"), /^Strict/);
    const rec = await page.evaluate(() => REC);
    assert.deepEqual(rec.history.map((h) => [h.nonce, h.tx, h.ok]), [[2, tx(3), true], [1, tx(2), true], [0, tx(1), true]]);
    assert.deepEqual(rec.agents.map((a) => [a.address, a.status, a.left_total]), [[AGENT, "active", "9000000"]]);

    // Leaving the page while scanning turns the camera off; back again it
    // reads "Camera off" and the next start collects from scratch.
    await openPage(page, "sync");
    await page.click("#camBtn");
    await page.waitForFunction(() => parseInt(document.getElementById("scanProg").textContent, 10) >= 10);
    await openPage(page, "activity");
    assert.equal(await liveTracks(page), 0);
    await openPage(page, "sync");
    assert.deepEqual(await camState(page), ["Start camera", "Camera off"]);
    await page.click("#camBtn");
    await page.waitForFunction(() => /^[0-9]+ of 20 frames$/.test(document.getElementById("scanProg").textContent));
    const [, progress] = await camState(page);
    // Half the loop was held when the page was left; a fresh start begins at one.
    assert.ok(Number(progress.split(" ")[0]) <= 3, progress);
    await page.click("#lockBtn");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    assert.equal(await liveTracks(page), 0);
    // Nothing of this vault's status stays for the next unlock to show.
    assert.equal(await page.textContent("#syncOk"), "");
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    if (browser) await browser.close();
    cleanup();
  }
});

test("a camera that answers after the page let go of it is stopped at once; one camera at most", async () => {
  const browser = await launchCamera(join(scratch, "plain.y4m"));
  try {
    await withVault(browser, watchCamera(1500), async (page) => {
      await openPage(page, "sync");
      // Leaving while the request waits.
      await page.click("#camBtn");
      await openPage(page, "home");
      await page.waitForFunction(() => window.__streams.length === 1);
      assert.equal(await liveTracks(page), 0);
      await openPage(page, "sync");
      // A second click while the first start waits cancels it.
      await page.click("#camBtn");
      await page.click("#camBtn");
      await page.waitForFunction(() => window.__streams.length === 2);
      // The page stops the late camera once its request comes back.
      await page.waitForFunction(() => window.__streams.flatMap((s) => s.getTracks()).every((t) => t.readyState === "ended"));
      assert.deepEqual(await camState(page), ["Start camera", "Camera off"]);
      // A plain start: one camera, then Stop ends it.
      await page.click("#camBtn");
      await page.waitForFunction(() => document.getElementById("camBtn").textContent === "Stop");
      assert.equal(await liveTracks(page), 1);
      await page.click("#camBtn");
      assert.equal(await liveTracks(page), 0);
      assert.deepEqual(await camState(page), ["Start camera", "Camera off"]);
    });
  } finally {
    await browser.close();
  }
});

test("no camera: the refusal text, and the paste path applies the frames", async () => {
  const browser = await launchCamera(null);
  try {
    await withVault(browser, null, async (page, vault, host) => {
      await openPage(page, "sync");
      await page.click("#camBtn");
      await page.waitForFunction(() => document.getElementById("syncErr").textContent !== "");
      assert.equal(await page.textContent("#syncErr"), "No camera access. Paste the frames instead.");
      assert.deepEqual(await camState(page), ["Start camera", "Camera off"]);

      await page.click(".paste summary");
      const apply = async (text, want, id) => {
        await page.fill("#frIn", text);
        await page.click("#frBtn");
        await page.waitForFunction((w) => document.getElementById(w[1]).textContent === w[0], [want, id]);
      };
      await apply("nothing here", "0 of 0 frames scanned", "syncErr");
      // One action confirmed and no agent: the sentence's singular and plural.
      const early = { ...status(), nonce: 1, chain_used: 1, mode: 0, executed: [{ nonce: 0, ok: true, tx: tx(1) }], agents: [] };
      await apply(statusFrames(early, vault.words).join("\n"),
        "In step with the chain: action #3 is next, keys of generation 0. 1 signed action confirmed on chain, 0 agents active.", "syncOk");
      const frames = statusFrames(status(), vault.words);
      const n = frames.length;
      assert.ok(n >= 4, String(n));
      const partial = frames.slice(1).join("\n");
      await apply(partial, `${n - 1} of ${n} frames scanned`, "syncErr");
      assert.equal(await page.inputValue("#frIn"), partial);
      const other = statusFrames({ ...status(), river: "0x" + "1".repeat(40) });
      await apply(other.join(" "), "this status is for another vault", "syncErr");
      // Blank lines, spaces, tabs and the rarer white space between frames,
      // in any order, repeats kept.
      const mixed = [...frames.slice(3), frames[0], frames[2] + "\t" + frames[0] + "\u0085" + frames[2], "", frames[1] + "\u3000"].join("\n\n ");
      await apply(mixed, RESULT, "syncOk");
      assert.equal(await page.textContent("#syncErr"), "");
      assert.equal(await page.inputValue("#frIn"), "");
      await page.screenshot({ path: join(SHOTS, "sync-paste.png") });

      // What the companion writes is shown as text on every page that shows it.
      const hostile = "<img id=pwn src=x>";
      const evil = { ...status(), executed: [{ nonce: 0, ok: false, tx: hostile }],
        agents: [{ ...status().agents[0], left_today: hostile, left_total: "<b id=pwn>1</b>" }] };
      await apply(statusFrames(evil, vault.words).join(" "), RESULT, "syncOk");
      for (const p of ["home", "agents", "activity", "checkup", "sync"]) {
        await openPage(page, p);
        assert.equal(await page.locator("#pwn").count(), 0, p);
      }

      // A lock while the status is applied: whether its answer comes after
      // the lock, or the records it asks for next do, nothing of it stays
      // for the next unlock, and nothing breaks.
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const ipc = host.origin + "/ipc";
      for (const [held, answeredFirst] of [["apply_frames", true], ["records", false]]) {
        let release, reached;
        const gate = new Promise((r) => { release = r; });
        const stopped = new Promise((r) => { reached = r; });
        await page.route(ipc, async (route) => {
          if (JSON.parse(route.request().postData() || "{}").cmd !== held) return route.continue();
          if (!answeredFirst) {
            reached();
            await gate;
            return route.continue();
          }
          const answer = await route.fetch();
          reached();
          await gate;
          return route.fulfill({ response: answer });
        });
        await openPage(page, "sync");
        if (!(await page.locator("#frIn").isVisible())) await page.click(".paste summary");
        await page.fill("#frIn", frames.join("\n"));
        await page.click("#frBtn");
        await stopped;
        await page.click("#lockBtn");
        await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
        release();
        await commandsSettled(page);
        assert.equal(await page.evaluate(() => S), null, held);
        await page.unroute(ipc);
        await page.fill("#uPw", PASSWORD);
        await page.press("#uPw", "Enter");
        await page.waitForFunction(() => !document.getElementById("v-app").hidden);
        await openPage(page, "sync");
        assert.deepEqual([await page.textContent("#syncOk"), await page.textContent("#syncErr")], ["", ""], held);
      }
      assert.deepEqual(errors, []);
    });
  } finally {
    await browser.close();
  }
});
