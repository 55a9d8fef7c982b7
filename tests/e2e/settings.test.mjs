// The Settings page against the real dispatcher: the offline proof under the
// served policy, the pill, and the upgrade of an old vault file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, placeVaultFile } from "./fixtures.mjs";
import { makeVault, withVaultHost, unlock, proofRows, matchRows, FULL_PROOF } from "./settings-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const proofDone = (page) => page.waitForFunction(() => {
  const rows = document.querySelectorAll("#proofOut > li");
  return rows.length > 0 && rows[rows.length - 1].querySelector("b").textContent.startsWith("Result:");
}, null, { timeout: 20000 });

test("the proof button: five rows, each try blocked under its own directive", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host, home, errors) => {
    await unlock(page, host);
    await page.click('.nav[data-page="settings"]');
    await page.click("#proofBtn");
    assert.equal(await page.isDisabled("#proofBtn"), true);
    await proofDone(page);
    matchRows(assert, await proofRows(page));
    assert.equal(await page.isDisabled("#proofBtn"), false);
    // A second run starts from an empty list.
    await page.click("#proofBtn");
    assert.ok((await proofRows(page)).length < 5);
    await proofDone(page);
    matchRows(assert, await proofRows(page));
    assert.deepEqual(errors, []);
  });
});

test("the pill opens Settings and runs the proof; starts during a run only show the panel", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host, home, errors) => {
    await unlock(page, host);
    await page.click("#offline");
    await page.waitForFunction(() => !document.querySelector('[data-p="settings"]').hidden);
    assert.equal(await page.isDisabled("#proofBtn"), true);
    // Pressed again while the first run waits on its tries: still one run.
    await page.click('.nav[data-page="home"]');
    await page.click("#offline");
    await page.click("#offline");
    assert.equal(await page.isHidden('[data-p="settings"]'), false);
    await proofDone(page);
    await page.waitForTimeout(4500);
    matchRows(assert, await proofRows(page));
    const inView = await page.evaluate(() => {
      const r = document.getElementById("proofPanel").getBoundingClientRect();
      return r.top < innerHeight && r.bottom > 0;
    });
    assert.equal(inView, true);
    assert.deepEqual(errors, []);
  });
});

test("the pill while locked only explains, and tries nothing", async () => {
  await withVaultHost(browser, (home) => placeVaultFile(home), async (page, host) => {
    await page.goto(host.url);
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    const requests = [];
    page.on("request", (r) => requests.push(r.url()));
    await page.click("#offline");
    const dlg = page.locator("#dlg");
    await dlg.waitFor({ state: "visible" });
    const text = await dlg.innerText();
    assert.match(text, /No network permission/);
    assert.match(text, /This app can't reach the internet: its security policy only allows talking to itself, and it has no HTTP or shell plugin\./);
    assert.match(text, /Unlock the vault and open Settings → Prove it's offline to test it live\. Or turn on airplane mode: everything still works\./);
    const buttons = await dlg.locator("button:visible").allInnerTexts();
    assert.deepEqual(buttons.map((b) => b.trim()), ["Close"]);
    await page.waitForTimeout(300);
    assert.equal((await proofRows(page)).length, 0);
    assert.ok(!requests.some((u) => u.includes("invalid")), JSON.stringify(requests));
  });
});
