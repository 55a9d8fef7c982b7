// The Backup page: shares and words behind the password, the print sheets
// as chromium prints them, and every way the shares leave the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launchBrowser, commandsSettled } from "./fixtures.mjs";
import { withVault, makeVault, openPage, shotDir, scratchHome, runCommands, unlockPage, PASSWORD } from "./records-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const vault = (home) => makeVault(home, [], { label: "Paper <vault>" });

// Headless chromium has no print dialog to answer: the page's own print is
// counted instead, and page.pdf then prints the page as it stands.
const countPrints = () => {
  window.__prints = 0;
  window.print = () => { window.__prints += 1; };
};

async function makeShares(page) {
  await page.fill("#bPw", PASSWORD);
  await page.click("#sharesBtn");
  await page.waitForFunction(() => document.querySelectorAll("#backupOut .share").length === 3);
  return page.$$eval("#backupOut .share", (els) => els.map((e) => e.lastChild.textContent));
}

// No share and no word is left anywhere in the document or its fields.
async function assertGone(page, secrets) {
  const { html, values } = await page.evaluate(() => ({
    html: document.documentElement.outerHTML,
    values: [...document.querySelectorAll("input, textarea")].map((e) => e.value).join("\n"),
  }));
  for (const s of secrets) {
    const words = s.split(" ").slice(1, 4).join(" ");
    assert.ok(!html.includes(words) && !values.includes(words), "still on the page: " + words);
  }
  assert.equal(await page.$$eval("#backupOut > *, #printArea > *", (els) => els.length), 0);
  assert.equal(await page.isHidden("#sharesActs"), true);
}

const pdfPages = (file) => Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);
const pdfText = (file, n) => execFileSync("pdftotext", ["-f", String(n), "-l", String(n), file, "-"], { encoding: "utf8" });

// The numbered tokens of one printed sheet, by their printed numbers (the
// text comes out row by row across the three columns).
function numberedTokens(text) {
  return [...text.matchAll(/(?:^|\s)(\d{1,2})\.\s+([a-z0-9]+)/g)].map((m) => [Number(m[1]), m[2]]).sort((a, b) => a[0] - b[0]);
}

test("wrong password, three shares that restore this vault, and the three printed sheets", async () => {
  await withVault(browser, vault, async (page) => {
    await openPage(page, "backup");
    await page.fill("#bPw", "not the password");
    await page.click("#sharesBtn");
    await page.waitForFunction(() => document.getElementById("backupErr").textContent !== "");
    assert.equal(await page.textContent("#backupErr"), "wrong password");
    assert.equal(await page.inputValue("#bPw"), "not the password");
    assert.equal(await page.isHidden("#sharesActs"), true);

    const shares = await makeShares(page);
    assert.equal(await page.textContent("#backupErr"), "");
    assert.equal(await page.inputValue("#bPw"), "");
    assert.deepEqual(await page.$$eval("#backupOut .share b", (els) => els.map((e) => e.textContent)), ["Share 1 of 3", "Share 2 of 3", "Share 3 of 3"]);
    shares.forEach((s, i) => {
      const t = s.split(" ");
      assert.equal(t.length, 25);
      assert.equal(t[0], String(i + 1));
    });
    assert.equal(await page.isVisible("#sharesActs"), true);
    await page.screenshot({ path: join(shotDir("backup"), "shares.png"), fullPage: true });

    // Two of the three restore, in a fresh HOME, the vault on show here.
    const session = await page.evaluate(() => window.ostrelHost.invoke("session"));
    for (const [a, b] of [[0, 2], [1, 0]]) {
      const fresh = scratchHome();
      try {
        const [r] = runCommands(fresh.home, [{ cmd: "restore_shares", args: { a: shares[a], b: shares[b] } }]);
        assert.equal(r.ok, session.fingerprint);
      } finally {
        fresh.cleanup();
      }
    }

    await page.click("#printBtn");
    await page.waitForFunction(() => document.querySelectorAll("#printArea .sheet").length === 3);
    assert.equal(await page.evaluate(() => window.__prints), 1);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("printArea")).display), "none");
    const file = join(shotDir("backup"), "sheets.pdf");
    await page.pdf({ path: file, format: "A4", printBackground: true });
    assert.equal(pdfPages(file), 3);
    const date = new Date().toLocaleDateString(undefined, { dateStyle: "long" });
    for (let i = 0; i < 3; i++) {
      const text = pdfText(file, i + 1);
      assert.match(text, new RegExp(`Backup share ${i + 1} of 3`));
      const flat = text.replace(/\s+/g, " ");
      assert.ok(flat.includes(`Ostrel River · Paper <vault> · identity ${session.fingerprint} · Robinhood Chain · printed ${date}`), flat);
      assert.ok(flat.includes(`After restoring, check that the identity fingerprint is ${session.fingerprint}.`), flat);
      assert.ok(flat.includes("Kept at: " + "_".repeat(38)), flat);
      assert.deepEqual(numberedTokens(text), shares[i].split(" ").map((t, k) => [k + 1, t]));
      for (const app of ["Make shares", "Overview", "No network permission", "Lock", "Print the 3 share sheets", "Share 1 of 3"]) {
        assert.ok(!flat.includes(app), app + " printed on sheet " + (i + 1));
      }
    }
    // The sheets stay until the shares are cleared; a print rebuilds them.
    await page.click("#printBtn");
    assert.equal(await page.$$eval("#printArea .sheet", (els) => els.length), 3);

    // The words replace the shares on show; the shares can still print.
    await page.fill("#bPw", PASSWORD);
    await page.click("#wordsBtn");
    await page.waitForFunction(() => document.querySelectorAll("#backupOut .words li").length === 24);
    assert.equal(await page.isVisible("#sharesActs"), true);
    const words = (await page.$$eval("#backupOut .words li", (els) => els.map((e) => e.textContent))).join(" ");
    await page.click("#hideBackup");
    await assertGone(page, [...shares, "0 " + words]);
  }, { init: countPrints });
});

test("leaving the page and locking take every share, word and typed password away", async () => {
  await withVault(browser, vault, async (page) => {
    await openPage(page, "backup");
    let shares = await makeShares(page);
    await page.fill("#bPw", "typed but not used");
    await page.click("#printBtn");
    await openPage(page, "home");
    await assertGone(page, [...shares, "0 typed but not used"]);
    await openPage(page, "backup");
    assert.equal(await page.inputValue("#bPw"), "");

    shares = await makeShares(page);
    await page.fill("#bPw", "left in the field");
    await page.click("#lockBtn");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    await assertGone(page, [...shares, "0 left in the field"]);
    await unlockPage(page);
    await openPage(page, "backup");
    assert.equal(await page.$$eval("#backupOut > *", (els) => els.length), 0);
  }, { init: countPrints });
});

test("an answer that arrives after the page was left or the vault locked shows nothing", async () => {
  for (const [cmd, button, exit] of [["backup_shares", "#sharesBtn", "leave"], ["reveal_words", "#wordsBtn", "lock"]]) {
    await withVault(browser, vault, async (page, host) => {
      // The command's answer is held back until the page has been left.
      let answered, release;
      const got = new Promise((r) => { answered = r; });
      const gate = new Promise((r) => { release = r; });
      await page.route(host.origin + "/ipc", async (route) => {
        if (JSON.parse(route.request().postData() || "{}").cmd !== cmd) return route.continue();
        const response = await route.fetch();
        answered(await response.json());
        await gate;
        await route.fulfill({ response });
      });
      await openPage(page, "backup");
      await page.fill("#bPw", PASSWORD);
      await page.click(button);
      const { value } = await got;
      if (exit === "leave") await openPage(page, "home");
      else {
        await page.click("#lockBtn");
        await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
      }
      release();
      await page.waitForResponse((r) => r.url().endsWith("/ipc") && JSON.parse(r.request().postData() || "{}").cmd === cmd);
      await commandsSettled(page);
      await assertGone(page, cmd === "backup_shares" ? value : ["0 " + value]);
    });
  }
});

test("on a Mac the host prints through print_page, and its refusal shows", async () => {
  const asMac = () => {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });
    window.__prints = 0;
    window.print = () => { window.__prints += 1; };
  };
  await withVault(browser, vault, async (page, host) => {
    const asked = [];
    let refuse = false;
    await page.route(host.origin + "/ipc", async (route) => {
      const body = JSON.parse(route.request().postData() || "{}");
      if (body.cmd !== "print_page") return route.continue();
      asked.push(body.cmd);
      if (!refuse) return route.continue();
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, value: "no printer here" }) });
    });
    await openPage(page, "backup");
    await makeShares(page);
    await page.click("#printBtn");
    await page.waitForFunction(() => document.querySelectorAll("#printArea .sheet").length === 3);
    await commandsSettled(page);
    assert.deepEqual(asked, ["print_page"]);
    assert.equal(await page.evaluate(() => window.__prints), 0);
    assert.equal(await page.textContent("#backupErr"), "");
    refuse = true;
    await page.click("#printBtn");
    await page.waitForFunction(() => document.getElementById("backupErr").textContent !== "");
    assert.equal(await page.textContent("#backupErr"), "Printing isn't available here (no printer here). Write the shares down instead.");
    assert.equal(await page.$$eval("#printArea .sheet", (els) => els.length), 3);
  }, { init: asMac });
});

test("I've stored the shares: the date comes back and the shares go", async () => {
  await withVault(browser, vault, async (page) => {
    await openPage(page, "backup");
    assert.equal(await page.textContent("#backupWhen"), "");
    const shares = await makeShares(page);
    await page.click("#storedBtn");
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.equal(await page.textContent("#dTitle"), "Backup marked as stored");
    assert.equal(await page.textContent("#dText"), "The Checkup page will show this date. Keep the three shares in three different places.");
    assert.match(await page.textContent("#backupWhen"), /^Shares last marked stored \S.*\.$/);
    await page.click("#dClose");
    await assertGone(page, shares);
    const s = await page.evaluate(() => window.ostrelHost.invoke("session"));
    assert.ok(Math.abs(s.backup_at - Date.now() / 1000) < 60);
  });
});
