// The Settings page against the real dispatcher: the offline proof under the
// served policy, the pill, and the upgrade of an old vault file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, placeVaultFile, framesDrawn } from "./fixtures.mjs";
import { makeVault as actingVault, PASSWORD as ACTING_PASSWORD, CONTRACT, dialogText, readPlayer, verifyEnvelope } from "./acting-support.mjs";
import { makeVault, makeOldVault, slotLengths, withVaultHost, unlock, proofRows, matchRows, runProof, PASSWORD, DURESS } from "./settings-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const proofDone = (page) => page.waitForFunction(() => {
  const rows = document.querySelectorAll("#proofOut > li");
  return rows.length > 0 && rows[rows.length - 1].querySelector("b").textContent.startsWith("Result:");
});

test("the proof button: five rows, each try blocked under its own directive", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host, home, errors) => {
    await unlock(page, host);
    await page.click('.nav[data-page="settings"]');
    await runProof(page, async () => {
      await page.click("#proofBtn");
      assert.equal(await page.isDisabled("#proofBtn"), true);
    });
    await proofDone(page);
    matchRows(assert, await proofRows(page));
    assert.equal(await page.isDisabled("#proofBtn"), false);
    // The run fed the Checkup.
    await page.click('.nav[data-page="checkup"]');
    assert.match(await page.innerText("#ckList"), /Proved offline\s+This session tried to reach the internet three ways and every try was blocked\./);
    await page.click('.nav[data-page="settings"]');
    // Locking keeps the rows (they tell nothing of the vault) and the
    // Checkup's finding.
    await page.click("#lockBtn");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    await page.fill("#uPw", PASSWORD);
    await page.click("#unlockForm button");
    await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
    matchRows(assert, await proofRows(page));
    await page.click('.nav[data-page="checkup"]');
    assert.match(await page.innerText("#ckList"), /Proved offline/);
    await page.click('.nav[data-page="settings"]');
    // A second run starts from an empty list.
    await runProof(page, async () => {
      await page.click("#proofBtn");
      assert.ok((await proofRows(page)).length < 5);
    });
    await proofDone(page);
    matchRows(assert, await proofRows(page));
    assert.deepEqual(errors, []);
  }, { clock: true });
});

test("the Checkup's button and the pill open Settings and run the proof; starts during a run only show the panel", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host, home, errors) => {
    await unlock(page, host);
    // Before any run the Checkup offers the test; its button is the pill's.
    await page.click('.nav[data-page="checkup"]');
    assert.match(await page.innerText("#ckList"), /Prove it's offline/);
    await runProof(page, async () => {
      await page.click('#ckList button:has-text("Run the test")');
      await page.waitForFunction(() => !document.querySelector('[data-p="settings"]').hidden);
      assert.equal(await page.isDisabled("#proofBtn"), true);
      // Pressed again while the first run waits on its tries (the held clock
      // keeps it there): still one run.
      await page.click('.nav[data-page="home"]');
      await page.click("#offline");
      await page.click("#offline");
      assert.equal(await page.isHidden('[data-p="settings"]'), false);
    });
    await proofDone(page);
    // Past the tries' 4,000 ms limits: a second run would have tried by now.
    await page.clock.runFor(5000);
    await page.waitForLoadState("networkidle");
    matchRows(assert, await proofRows(page));
    // One run: three tries, all with the same stamp.
    const blocked = await page.evaluate(() => window.__reports);
    assert.equal(blocked.length, 3, JSON.stringify(blocked));
    assert.equal(new Set(blocked.map((u) => new URL(u).searchParams.get("proof"))).size, 1, JSON.stringify(blocked));
    const inView = await page.evaluate(() => {
      const r = document.getElementById("proofPanel").getBoundingClientRect();
      return r.top < innerHeight && r.bottom > 0;
    });
    assert.equal(inView, true);
    assert.deepEqual(errors, []);
  }, { clock: true });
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
    // A run would have begun with the click, its first row and try at once.
    await framesDrawn(page);
    assert.equal((await proofRows(page)).length, 0);
    assert.ok(!requests.some((u) => u.includes("invalid")), JSON.stringify(requests));
  });
});

test("upgrading a file from before v0.2.0: the duress rule, wrong passwords, then a full-size file", async () => {
  await withVaultHost(browser, (home) => makeOldVault(home), async (page, host, home, errors) => {
    assert.deepEqual(slotLengths(home), [8224, 8224]);
    await unlock(page, host);
    assert.equal(await page.isVisible("#v1Note"), true);
    await page.click('#v1Note [data-goto="settings"]');
    assert.equal(await page.isVisible("#filePanel"), true);
    const attempt = async (pw, duress, tick) => {
      await page.fill("#fPw", pw);
      await page.fill("#fDuress", duress);
      await page.setChecked("#fNone", tick);
      await page.click("#fBtn");
      await page.waitForFunction(() => document.getElementById("fBtn").textContent === "Upgrade" &&
        !document.getElementById("fBtn").disabled, null, { timeout: 60000 });
      return page.textContent("#fErr");
    };
    assert.equal(await attempt(PASSWORD, "", false), "Type the duress password, or tick the box if you never set one.");
    assert.equal(await attempt("not the password", "", true), "wrong password");
    assert.equal(await page.inputValue("#fPw"), "not the password");
    assert.equal(await attempt(PASSWORD, "opens nothing at all", false), "that password doesn't open the duress vault in this file");
    assert.equal(await page.inputValue("#fDuress"), "opens nothing at all");
    assert.equal(await attempt(PASSWORD, PASSWORD, false), "the duress password must differ from the real one");
    assert.deepEqual(slotLengths(home), [8224, 8224]);

    await page.fill("#fPw", PASSWORD);
    await page.fill("#fDuress", DURESS);
    await page.setChecked("#fNone", false);
    await page.click("#fBtn");
    assert.equal(await page.textContent("#fBtn"), "Re-sealing… (a few seconds)");
    assert.equal(await page.isDisabled("#fBtn"), true);
    const dlg = page.locator("#dlg");
    await dlg.waitFor({ state: "visible", timeout: 60000 });
    assert.match(await dlg.innerText(), /River file upgraded[\s\S]*Agents, activity and the address book are kept from now on\./);
    assert.deepEqual(slotLengths(home), [65568, 65568]);
    assert.equal(await page.isHidden("#filePanel"), true);
    assert.equal(await page.isHidden("#v1Note"), true);
    assert.deepEqual([await page.inputValue("#fPw"), await page.inputValue("#fDuress"), await page.isChecked("#fNone")], ["", "", false]);
    assert.equal(await page.textContent("#fBtn"), "Upgrade");
    // The duress vault survived, sealed under its own password.
    await page.click("#dlg button:visible >> text=Close");
    await page.click("#lockBtn");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    await page.fill("#uPw", DURESS);
    await page.click("#unlockForm button");
    await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
    assert.equal(await page.textContent("#hLabel"), "My vault");
    assert.equal(await page.isHidden("#v1Note"), true);
    assert.deepEqual(errors, []);
  });
});

test("mode, relayer and rotation reach the review in describe's words; a rotation signs through rotate and plays", async () => {
  const RELAYER = "0x" + "7a".repeat(20);
  let words;
  await withVaultHost(browser, (home) => { ({ words } = actingVault(home, { mode: 1 })); }, async (page, host, home, errors) => {
    await unlock(page, host, ACTING_PASSWORD);
    await page.click('.nav[data-page="settings"]');
    assert.equal(await page.textContent("#modeNow"), "Now: Strict. Switching signs one action in the current mode.");
    assert.equal(await page.inputValue("#modeTo"), "0");
    const review = async (click, title = "Approve this action?") => {
      await page.click(click);
      await page.waitForFunction((t) => document.getElementById("dlg").open && document.getElementById("dTitle").textContent === t, title);
      const d = await dialogText(page);
      await page.click("#dClose");
      return d;
    };
    const note = `Action #0 for contract ${CONTRACT}, strict mode. Signing uses up one approval even if you never show the QR.`;
    for (const [value, text] of [["0", "Switch to fast mode on Robinhood Chain"],
      ["2", "Switch to NIST (ML-DSA-65 checked on chain) mode on Robinhood Chain"]]) {
      await page.selectOption("#modeTo", value);
      const d = await review('[data-review="mode"]');
      assert.deepEqual([d.text, d.note, d.warn], [text, note, null]);
    }
    await page.selectOption("#modeTo", "1");
    assert.deepEqual((await review('[data-review="mode"]', "Check the form")).text, "The vault is already in Strict mode.");
    assert.equal((await review('[data-review="relayer-add"]', "Check the form")).text, "Relayer address must be a 0x address (40 hex characters).");
    await page.fill("#rAddr", "  " + RELAYER + " ");
    assert.equal((await review('[data-review="relayer-add"]')).text, `Approve relayer ${RELAYER} on Robinhood Chain`);
    assert.equal((await review('[data-review="relayer-remove"]')).text, `Remove relayer ${RELAYER} on Robinhood Chain`);

    await page.click("#rotateBtn");
    await page.waitForFunction(() => document.getElementById("dTitle").textContent === "Rotate keys?");
    assert.deepEqual(await dialogText(page), { open: true, title: "Rotate keys?", warn: null, err: "",
      text: "Sign an action that replaces the hash chain and the one-time keys with fresh ones.",
      note: "After the companion confirms it on chain, scan its status QR on the Sync page." });
    await page.click("#dOk");
    await page.waitForFunction(() => document.getElementById("dTitle").textContent === "Signed", null, { timeout: 60000 });
    const signed = await dialogText(page);
    assert.match(signed.text, /^Rotate to fresh keys \([\d,]+-link chain\) on Robinhood Chain$/);
    assert.equal(signed.note, "Signed with ML-DSA-65 and SLH-DSA-128s. After the companion confirms it on chain, scan its status QR on the Sync page.");
    const frames = await readPlayer(page);
    assert.ok(frames.length > 1, "a rotation takes several frames");
    const check = verifyEnvelope(words, frames);
    assert.equal(check.verified, true, check.error);
    assert.equal(check.envelope.action.kind, "rotate");
    await page.click("#dClose");
    // Waiting for the chain now: no second rotation.
    assert.equal((await review("#rotateBtn", "Waiting for the chain")).text, await page.textContent("#pendingNote"));
    assert.deepEqual(errors, []);
  });
});
