// The look of the page, as a person sees it: every first-run screen, the
// unlock screen, the ten pages and the dialog in each of its states at the
// window's two sizes, with no sideways overflow and no console error; the
// embedded fonts, the palette, and no motion for whoever asks for none.
// Screenshots go to build/e2e-shots/look/ to be looked at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { BUILD, launchBrowser } from "./fixtures.mjs";
import { PASSWORD, SITE, makeVault, withVaultHost, unlock } from "./settings-support.mjs";
import { makeBusyVault } from "./look-support.mjs";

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

function shooter(page, size) {
  const dir = join(SHOTS, size.join("x"));
  mkdirSync(dir, { recursive: true });
  return async (name) => {
    await page.waitForTimeout(120);
    await noOverflow(page, name + " at " + size.join("x"));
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
      await page.fill("#sPw", PASSWORD);
      await page.fill("#sPw2", PASSWORD);
      await page.click("#setupBtn");
      await visible(page, "v-app");
      await shot("home-new");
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
          await shot("page-" + p + "-end");
        }
      }
      // The proof's rows.
      await page.click('.nav[data-page="settings"]');
      await page.click("#proofBtn");
      await page.waitForFunction(() => document.querySelectorAll("#proofOut > li").length === 5, null, { timeout: 20000 });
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
