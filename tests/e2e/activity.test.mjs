// The Activity page against the runner's own history, and the CSV file that
// Export writes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser } from "./fixtures.mjs";
import { withVault, makeVault, allowance, revoke, statusRequest, openPage, shotDir, addr } from "./records-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const TX = "0x" + "5a".repeat(32);

function history(home) {
  makeVault(home, [
    allowance(addr(0x41)), revoke(addr(0x41)), allowance(addr(0x42)),
    statusRequest({ nonce: 3, executed: [{ nonce: 0, ok: true, tx: TX }, { nonce: 1, ok: false, tx: "" }] }),
  ], { label: "Daily =ops" });
}

test("the list shows the runner's history newest first with each verdict; Copy copies that transaction", async () => {
  await withVault(browser, history, async (page, host) => {
    await openPage(page, "activity");
    const rows = await page.$$eval("#activity > li", (els) => els.map((li) => ({
      n: li.querySelector(".n").textContent,
      text: li.querySelector("div").textContent,
      pill: li.querySelector(".st").className + "|" + li.querySelector(".st").textContent,
      when: li.querySelector(".when").textContent,
      tx: li.querySelector(".tx") ? li.querySelector(".tx").textContent : null,
    })));
    // What the dispatcher holds, asked through the page's own bridge.
    const rec = await page.evaluate(() => window.ostrelHost.invoke("records"));
    assert.deepEqual(rec.history.map((h) => h.nonce), [2, 1, 0]);
    assert.deepEqual(rows.map((r) => r.n), ["#2", "#1", "#0"]);
    assert.deepEqual(rows.map((r) => r.text), ["Allowance · " + rec.history[0].text, "Revoke · " + rec.history[1].text, "Allowance · " + rec.history[2].text]);
    assert.deepEqual(rows.map((r) => r.pill), ["st signed|not seen on chain yet", "st failed|failed on chain", "st active|on chain"]);
    for (const r of rows) assert.match(r.when, /^Signed \S.* · fast mode$/);
    // A failed action with no transaction hash shows no transaction line.
    assert.deepEqual(rows.map((r) => r.tx), [null, null, TX + " Copy"]);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    const label = () => page.textContent('#activity [data-copy="2"]');
    const labelIs = (want) => page.waitForFunction((w) => document.querySelector('#activity [data-copy="2"]').textContent === w, want);
    // Time stands still from here: the label's 1,400 ms pass as the test says.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.click('#activity [data-copy="2"]');
    // The label changes once the clipboard has taken the text.
    await labelIs("Copied");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), TX);
    await page.clock.runFor(1399);
    assert.equal(await label(), "Copied");
    await page.clock.runFor(1);
    assert.equal(await label(), "Copy");
    // A write the clipboard refuses, and a page without one: said, then the
    // label again after 1,400 ms.
    for (const [breakIt, want] of [
      [() => { navigator.clipboard.writeText = () => Promise.reject(new Error("denied")); }, "Copy failed"],
      [() => { Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }); }, "Can't copy here"],
    ]) {
      await page.evaluate(breakIt);
      await page.click('#activity [data-copy="2"]');
      await labelIs(want);
      await page.clock.runFor(1399);
      assert.equal(await label(), want);
      await page.clock.runFor(1);
      assert.equal(await label(), "Copy");
    }
    await page.clock.resume();
    await page.screenshot({ path: join(shotDir("activity"), "list.png"), fullPage: true });
  }, { clock: true });
});

test("Export writes the CSV and shows its path", async () => {
  await withVault(browser, history, async (page, host, home) => {
    await openPage(page, "activity");
    await page.click("#csvBtn");
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.equal(await page.textContent("#dTitle"), "Activity saved");
    const text = await page.textContent("#dText");
    const m = /^Saved to (.+\.csv)\. It lists each action, when it was signed, and its transaction once the chain has it\. Nothing secret is in it\.$/.exec(text);
    assert.ok(m, text);
    const day = new Date().toISOString().slice(0, 10);
    assert.equal(m[1], join(home, "Downloads", `ostrel-Daily--ops-activity-${day}.csv`));
    const lines = readFileSync(m[1], "utf8").split("\n");
    assert.equal(lines[0], "nonce,signed_utc,kind,description,mode,to,result,transaction");
    assert.match(lines[1], new RegExp(`^0,"${day} \\d\\d:\\d\\d:\\d\\d","Allowance","Let agent ${addr(0x41)} spend up to 5 USDG/day, 50 USDG in total, until [^"]+ on Robinhood Chain","fast","[^"]*","on chain","${TX}"$`));
    assert.equal(lines.length, 5);
    await page.screenshot({ path: join(shotDir("activity"), "export.png") });
  });
});

test("an empty history: the single empty row, and an export of the header only", async () => {
  await withVault(browser, (home) => makeVault(home, [], { contract: false }), async (page) => {
    await openPage(page, "activity");
    assert.deepEqual(await page.$$eval("#activity > li", (els) => els.map((e) => e.className + "|" + e.textContent)), ["empty|Nothing signed yet."]);
    assert.equal(await page.isHidden("#activityV1"), true);
    await page.click("#csvBtn");
    await page.waitForFunction(() => document.getElementById("dlg").open);
    const path = /^Saved to (.+\.csv)\./.exec(await page.textContent("#dText"))[1];
    assert.equal(readFileSync(path, "utf8"), "nonce,signed_utc,kind,description,mode,to,result,transaction\n");
  });
});
