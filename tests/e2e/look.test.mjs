// The look of the page, as a person sees it: every first-run screen, the
// unlock screen, the ten pages and the dialog in each of its states at the
// window's two sizes, with no sideways overflow and no console error, nothing
// to click or type into under the offline pill at any scroll position, the
// dialog's buttons in sight without scrolling, the word grids one line a
// word, and the agent cards' lines inside their cards.
// Screenshots go to build/e2e-shots/look/ to be looked at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { BUILD, launchBrowser } from "./fixtures.mjs";
import { PASSWORD, SITE, makeVault, withVaultHost, unlock } from "./settings-support.mjs";
import { makeBusyVault, controlsUnderPill, dialogFaults, wordGridFaults, agentLineFaults, fingerprintLines, LONG_WORDS, LONG_NAME, STATUSES } from "./look-support.mjs";

const SIZES = [[1080, 760], [860, 620]];
const SHOTS = join(BUILD, "e2e-shots/look");
const PAGES = ["home", "checkup", "send", "receive", "agents", "activity", "guardian", "sync", "backup", "settings"];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Nothing sticks out sideways: not the document, not a scrolling pane.
async function noOverflow(page, what) {
  const wide = await page.evaluate(() => {
    const out = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > innerWidth) out.push("document " + root.scrollWidth + " > " + innerWidth);
    for (const el of document.querySelectorAll("main, .pane, .dlg, dialog")) {
      if (el.offsetParent === null && el.tagName !== "DIALOG") continue;
      if (el.tagName === "DIALOG" && !el.open) continue;
      if (el.scrollWidth > el.clientWidth + 1) out.push((el.id || el.className || el.tagName) + " " + el.scrollWidth + " > " + el.clientWidth);
    }
    return out;
  });
  assert.deepEqual(wide, [], what);
}

// Saves what shows, after the checks that hold on every screen: with the
// dialog open its buttons in sight, else nothing under the pill as the
// screen scrolls (`scrolled` leaves that out for a screen already checked).
function shooter(page, size) {
  const dir = join(SHOTS, size.join("x"));
  mkdirSync(dir, { recursive: true });
  return async (name, { scrolled = false } = {}) => {
    const where = name + " at " + size.join("x");
    // What moves has come to rest: the rectangles are the ones that stay.
    await page.evaluate(() => Promise.all(document.getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {}))));
    await noOverflow(page, where);
    if (await page.evaluate(() => document.getElementById("dlg").open)) {
      assert.deepEqual(await dialogFaults(page), [], where);
    } else if (!scrolled) {
      assert.deepEqual(await controlsUnderPill(page), [], where);
    }
    await page.screenshot({ path: join(dir, name + ".png") });
  };
}

const visible = (page, id) => page.waitForFunction((i) => { const e = document.getElementById(i); return e && !e.hidden; }, id,
  { timeout: 60000 });
const dialogOpen = (page) => page.waitForFunction(() => document.getElementById("dlg").open);
const closeDialog = async (page) => {
  await page.click("#dClose");
  await page.waitForFunction(() => !document.getElementById("dlg").open);
};

for (const size of SIZES) {
  test("first-run screens at " + size.join(" × "), async () => {
    await withVaultHost(browser, null, async (page, host, home, errors) => {
      await page.setViewportSize({ width: size[0], height: size[1] });
      const shot = shooter(page, size);
      await page.goto(host.url);
      await page.waitForLoadState("networkidle");
      await shot("welcome");
      // The longest words of the list first, then new ones for the run.
      await page.route(host.origin + "/ipc", (route) => JSON.parse(route.request().postData() || "{}").cmd === "new_seed"
        ? route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: LONG_WORDS }) }) : route.continue());
      await page.click('#v-welcome [data-go="create"]');
      await page.waitForFunction(() => document.querySelectorAll("#words li").length === 24);
      assert.deepEqual(await wordGridFaults(page, "#words"), [], "create at " + size.join("x"));
      await shot("create-long-words");
      await page.unroute(host.origin + "/ipc");
      await page.click('#v-create [data-go="welcome"]');
      await page.click('#v-welcome [data-go="create"]');
      await visible(page, "v-create");
      await page.waitForFunction(() => document.querySelectorAll("#words li").length === 24);
      await shot("create");
      const words = await page.$$eval("#words li", (lis) => lis.map((li) => li.textContent.trim().split(/\s+/).pop()));
      await page.click("#toConfirm");
      await visible(page, "v-confirm");
      await shot("confirm");
      await page.click("#checkBtn");
      await shot("confirm-error");
      for (const input of await page.$$("#checks input")) {
        const at = Number(await input.getAttribute("data-ci"));
        await input.fill(words[at]);
      }
      await page.click("#checkBtn");
      await visible(page, "v-setup");
      await shot("setup");
      await page.click("#v-setup summary");
      await page.click("#setupBtn");
      await shot("setup-open-error");
      await page.click('#v-setup [data-go="welcome"]');
      await page.click('#v-welcome [data-go="restore"]');
      await visible(page, "v-restore");
      await shot("restore-words");
      await page.click('[data-rtab="shares"]');
      await shot("restore-shares");
      await page.click("#restoreBtn");
      await shot("restore-error");
      // A vault made through the screens, not yet on chain: its Overview
      // and the deploy QR in the dialog's direct player.
      await page.click('[data-rtab="words"]');
      await page.fill("#rWords", words.join(" "));
      await page.click("#restoreBtn");
      await visible(page, "v-setup");
      await shot("setup-restored");
      assert.equal(await fingerprintLines(page, "#restoredFp"), 1, "the restored fingerprint at " + size.join("x"));
      await page.fill("#sPw", PASSWORD);
      await page.fill("#sPw2", PASSWORD);
      await page.click("#setupBtn");
      await visible(page, "v-app");
      await shot("home-new");
      assert.equal(await fingerprintLines(page, "#hFp"), 1, "the Overview's fingerprint at " + size.join("x"));
      await page.click("#showGenesis");
      await dialogOpen(page);
      await shot("dialog-player");
      await closeDialog(page);
      assert.deepEqual(errors, []);
    });
  });

  test("unlock, the ten pages and the dialog's states at " + size.join(" × "), async () => {
    await withVaultHost(browser, (home) => makeBusyVault(home), async (page, host, home, errors) => {
      await page.setViewportSize({ width: size[0], height: size[1] });
      const shot = shooter(page, size);
      await page.goto(host.url);
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
      await shot("unlock");
      await page.fill("#uPw", "not the password");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("unlockErr").textContent !== "", null, { timeout: 60000 });
      await shot("unlock-error");
      await unlock(page, host);
      await page.waitForLoadState("networkidle");
      for (const p of PAGES) {
        await page.click(`.nav[data-page="${p}"]`);
        await page.waitForFunction((name) => !document.querySelector(`[data-p="${name}"]`).hidden, p);
        await page.evaluate(() => { document.querySelector("main").scrollTop = 0; });
        await shot("page-" + p);
        const tall = await page.evaluate(() => { const m = document.querySelector("main"); return m.scrollHeight > m.clientHeight; });
        if (tall) {
          await page.evaluate(() => { const m = document.querySelector("main"); m.scrollTop = m.scrollHeight; });
          await shot("page-" + p + "-end", { scrolled: true });
        }
      }
      // Agents of every status, each allowed to pay only the contact with
      // the longest name.
      await page.click('.nav[data-page="agents"]');
      assert.deepEqual(await page.$$eval("#agentList .st", (els) => els.map((e) => e.classList[1])), STATUSES);
      assert.ok((await page.textContent("#agentList")).includes("Only to " + LONG_NAME));
      assert.deepEqual(await agentLineFaults(page), [], "agents at " + size.join("x"));
      // All the cards in one picture: the window made tall, as wide as it is.
      await page.setViewportSize({ width: size[0], height: 2000 });
      await page.locator("#agentList").screenshot({ path: join(SHOTS, size.join("x"), "agents-cards.png") });
      await page.setViewportSize({ width: size[0], height: size[1] });
      // The Backup page's words.
      await page.click('.nav[data-page="backup"]');
      await page.fill("#bPw", PASSWORD);
      await page.click("#wordsBtn");
      await page.waitForFunction(() => document.querySelectorAll("#backupOut .words li").length === 24, null, { timeout: 60000 });
      assert.deepEqual(await wordGridFaults(page, "#backupOut .words"), [], "backup at " + size.join("x"));
      await shot("backup-words");
      // The proof's rows.
      await page.click('.nav[data-page="settings"]');
      await page.click("#proofBtn");
      await page.waitForFunction(() => document.querySelectorAll("#proofOut > li").length === 5);
      await page.evaluate(() => document.getElementById("proofOut").scrollIntoView());
      await shot("settings-proof");
      // Dialog: a message.
      await page.selectOption("#modeTo", "0");
      await page.click('[data-review="mode"]');
      await dialogOpen(page);
      await shot("dialog-message");
      await closeDialog(page);
      // Dialog: a review with its warning, busy while `sign` runs, back to
      // the review with the error, then signed with the player running.
      let holdSign = null;
      let failSign = true;
      await page.route(host.origin + "/ipc", async (route) => {
        const body = JSON.parse(route.request().postData() || "{}");
        if (body.cmd !== "sign") return route.continue();
        if (failSign) {
          failSign = false;
          return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, value: "could not save the vault file, nothing was signed: disk full" }) });
        }
        await new Promise((r) => { holdSign = r; });
        return route.continue();
      });
      await page.click('.nav[data-page="send"]');
      await page.fill("#tTo", "0x" + "9".repeat(40));
      await page.fill("#tAmt", "0.25");
      await page.click('[data-review="transfer"]');
      await dialogOpen(page);
      await shot("dialog-review");
      await page.click("#dOk");
      await page.waitForFunction(() => document.getElementById("dErr").textContent !== "");
      await shot("dialog-review-error");
      await page.click("#dOk");
      await page.waitForFunction(() => document.getElementById("dOk").disabled);
      await shot("dialog-busy");
      while (!holdSign) await page.waitForTimeout(20);
      holdSign();
      await page.waitForFunction(() => document.getElementById("dTitle").textContent === "Signed", null, { timeout: 60000 });
      await shot("dialog-signed");
      await closeDialog(page);
      await page.unroute(host.origin + "/ipc");
      // Signed with the longest description: an allowance naming two
      // addresses.
      await page.click('.nav[data-page="agents"]');
      await page.fill("#aAgent", "0x" + "7".repeat(40));
      await page.fill("#aDaily", "12.5");
      await page.fill("#aTotal", "125.75");
      await page.fill("#aTo", "0x" + "3".repeat(40));
      await page.click('[data-review="allowance"]');
      await dialogOpen(page);
      await page.click("#dOk");
      await page.waitForFunction(() => document.getElementById("dTitle").textContent === "Signed", null, { timeout: 60000 });
      await shot("dialog-signed-allowance");
      await closeDialog(page);
      // Locked: the pill's message over the unlock screen.
      await page.click("#lockBtn");
      await visible(page, "v-unlock");
      await page.click("#offline");
      await dialogOpen(page);
      await shot("dialog-locked-pill");
      await closeDialog(page);
      assert.deepEqual(errors, []);
    });
  });
}
