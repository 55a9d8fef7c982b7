// The Checkup page's findings, score and sidebar badge for vaults prepared
// through the command runner.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, BUILD, DATA_FOLDER, VAULT_FILE } from "./fixtures.mjs";
import { withVault, makeVault, allowance, statusRequest, openPage, shotDir, addr, USDG, PASSWORD } from "./records-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function findings(page) {
  return page.$$eval("#ckList > li", (els) => els.map((li) => [li.className, li.querySelector(".ic").textContent,
    li.querySelector("b").textContent, li.querySelector(".d").textContent, li.querySelector("button") ? li.querySelector("button").textContent : ""]));
}
const score = (page) => page.evaluate(() => [document.getElementById("ckScore").className, document.getElementById("ckScore").textContent,
  document.getElementById("ckBadge").hidden, document.getElementById("ckBadge").textContent]);

test("a fresh vault: one thing to fix, in the fixed order; Deploy opens the Overview", async () => {
  await withVault(browser, (home) => makeVault(home, [], { contract: false }), async (page) => {
    await openPage(page, "checkup");
    const made = await page.evaluate(async () => {
      const s = await window.ostrelHost.invoke("session");
      return new Date(s.created * 1000).toLocaleDateString(undefined, { dateStyle: "medium" });
    });
    assert.deepEqual(await findings(page), [
      ["warn", "!", "Not on chain yet", "Deploy the vault contract before you send funds to it.", "Deploy"],
      ["ok", "✓", "2,048 of 2,048 approvals left", "Rotate keys when this runs low.", ""],
      ["info", "i", "Fast mode", "Hash chain with commit and reveal, the cheapest. Strict and NIST mode make the contract check a post-quantum signature on every action.", "Compare modes"],
      ["info", "i", "No backup shares yet", `You checked the 24 words when you made this vault (${made}). Shares split them over three papers: any two restore it, one alone reveals nothing.`, "Make shares"],
      ["info", "i", "No guardian set from this app", "If you named one when you deployed, it is on chain already. A guardian can only move funds to your cold address.", "Guardian"],
      ["ok", "✓", "No agent can spend", "Nothing leaves the vault without an approval from this computer.", ""],
      ["info", "i", "Prove it's offline", "Try to reach the internet three ways, right now, and see what stops each try.", "Run the test"],
    ]);
    assert.deepEqual(await score(page), ["st signed", "1 to fix", false, "1"]);
    await page.screenshot({ path: join(shotDir("checkup"), "fresh.png"), fullPage: true });
    await page.click("#ckList li:first-child button");
    assert.equal(await page.isVisible('[data-p="home"]'), true);
    await page.click(".nav[data-page=checkup]");
    await page.click('#ckList button:text("Make shares")');
    assert.equal(await page.isVisible('[data-p="backup"]'), true);
    await page.click(".nav[data-page=checkup]");
    await page.click('#ckList button:text("Compare modes")');
    assert.equal(await page.isVisible('[data-p="settings"]'), true);
    await page.waitForFunction(() => {
      const r = document.getElementById("modeTo").getBoundingClientRect();
      return r.top > 0 && r.bottom < innerHeight;
    });
  });
});

test("deployed, a failed action, an open agent and a confirmed guardian", async () => {
  const GUARD = addr(0x61), COLD = addr(0x62);
  const prepare = (home) => makeVault(home, [
    { cmd: "sign", args: { action: { kind: "transfer", token: USDG, to: addr(0x63), amount: "1" } } },
    { cmd: "sign", args: { action: { kind: "set_guardian", guardian: GUARD, evacuate_to: COLD } } },
    allowance(addr(0x64), { days: 120 }),
    allowance(addr(0x65), { days: 120, recipient: addr(0x66) }),
    statusRequest({ nonce: 4, executed: [{ nonce: 0, ok: false, tx: "0x" + "01".repeat(32) }, { nonce: 1, ok: true, tx: "0x" + "02".repeat(32) }] }),
    { cmd: "backup_done" },
  ]);
  await withVault(browser, prepare, async (page) => {
    await openPage(page, "checkup");
    const got = await findings(page);
    assert.deepEqual(got.map((f) => f[0] + "|" + f[2]), [
      "ok|On chain", "ok|2,044 of 2,048 approvals left", "info|Fast mode", "ok|Backup shares stored", "ok|Guardian set",
      `warn|Agent ${"0x6464…6464"} can pay anyone for 120 more days`, "warn|1 action failed on chain", "info|Prove it's offline",
    ]);
    assert.equal(got[0][3], "Contract 0xc0c0c0…c0c0c0 on Robinhood Chain.");
    assert.match(got[3][3], /^Marked stored \S.*\.$/);
    assert.equal(got[4][3], "In action #1. It can only move funds to your cold address and cancel agents.");
    assert.deepEqual(got[5].slice(3), ["Up to 5 USDG a day, 50 USDG left in total. Limit it to one recipient, shorten it, or revoke it.", "Agents"]);
    assert.deepEqual(got[6].slice(3), ["See which in Activity. A failed action used an approval but changed nothing.", "Activity"]);
    assert.deepEqual(await score(page), ["st signed", "2 to fix", false, "2"]);
    await page.screenshot({ path: join(shotDir("checkup"), "deployed.png"), fullPage: true });
    await page.click('#ckList button:text("Activity")');
    assert.equal(await page.isVisible('[data-p="activity"]'), true);
  });
});

test("approvals left: fine, then for information, then to fix with a rotation, as statuses come in", async () => {
  let words;
  const prepare = (home) => makeVault(home, [(w) => { words = w; return { cmd: "status" }; }]);
  await withVault(browser, prepare, async (page) => {
    for (const [used, cls, title, detail] of [
      [1535, "ok", "513 of 2,048 approvals left", "Rotate keys when this runs low."],
      [1536, "info", "512 of 2048 approvals left", "Plan a key rotation before it runs out. It takes one approval."],
      [1842, "info", "206 of 2048 approvals left", "Plan a key rotation before it runs out. It takes one approval."],
      [1843, "warn", "Only 205 approvals left", "Of 2048. Rotating takes one approval, so rotate now."],
    ]) {
      // The companion's status, pasted on the Sync page.
      await openPage(page, "sync");
      await page.evaluate(() => { document.querySelector("details.paste").open = true; });
      await page.fill("#frIn", statusRequest({ nonce: 0, chain_used: used })(words).args.framesIn.join("\n"));
      await page.click("#frBtn");
      await page.waitForFunction(() => document.getElementById("syncOk").textContent !== "" || document.getElementById("syncErr").textContent !== "");
      assert.equal(await page.textContent("#syncErr"), "");
      await openPage(page, "checkup");
      assert.deepEqual((await findings(page))[1].slice(0, 4), [cls, { ok: "✓", info: "i", warn: "!" }[cls], title, detail], String(used));
    }
    await page.click('#ckList button:text("Rotate keys")');
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.equal(await page.textContent("#dTitle"), "Rotate keys?");
  });
});

test("nothing to fix: the score counts the fine findings and the badge hides", async () => {
  await withVault(browser, (home) => makeVault(home, [{ cmd: "backup_done" }]), async (page) => {
    await openPage(page, "checkup");
    assert.deepEqual((await findings(page)).map((f) => f[0]), ["ok", "ok", "info", "ok", "info", "ok", "info"]);
    assert.deepEqual(await score(page), ["st active", "4 of 7 fine", true, "0"]);
  });
});

test("an old-format vault file asks for the upgrade", async () => {
  const kit = join(BUILD, "tools/ostrel-testkit");
  const prepare = (home) => {
    makeVault(home);
    const file = join(home, DATA_FOLDER, VAULT_FILE);
    const r = spawnSync(kit, ["old-file", "--password", PASSWORD], { input: readFileSync(file, "utf8"), encoding: "utf8" });
    if (r.status !== 0) throw new Error("ostrel-testkit old-file: " + r.stderr);
    writeFileSync(file, r.stdout);
  };
  await withVault(browser, prepare, async (page) => {
    await openPage(page, "checkup");
    const old = (await findings(page)).find((f) => f[2] === "Old vault file");
    assert.deepEqual(old, ["warn", "!", "Old vault file", "Made before v0.2.0: agents, activity and contacts aren't kept between sessions until you upgrade it.", "Upgrade"]);
    assert.deepEqual(await score(page), ["st signed", "1 to fix", false, "1"]);
    await page.click('#ckList button:text("Upgrade")');
    assert.equal(await page.isVisible('[data-p="settings"]'), true);
  });
});
