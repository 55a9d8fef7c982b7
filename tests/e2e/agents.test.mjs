// The Agents page against the real dispatcher: agents in every status that a
// signature and a companion status can give them, the presets, and Change
// and Revoke up to the review dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchBrowser } from "./fixtures.mjs";
import { withVault, makeVault, allowance, revoke, statusRequest, openPage, shotDir, addr, inDays, USDG, ETH, ZERO, CONTRACT } from "./records-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const tx = (c) => "0x" + c.repeat(32);
const view = (agent, extra) => ({ agent, token: USDG, daily_cap: "5000000", total_cap: "50000000", expiry: inDays(30), recipient: ZERO, ...extra });
const BOB = addr(0xb0);
const ODD_TOKEN = addr(0x7e);

// Seven agents, one per status, newest first as the vault stores them.
function sevenStates(home) {
  makeVault(home, [
    allowance(addr(0x11)), allowance(addr(0x12)), allowance(addr(0x13)), allowance(addr(0x14)), revoke(addr(0x14)),
    allowance(addr(0x15)), allowance(addr(0x16)), revoke(addr(0x16)),
    statusRequest({
      nonce: 8,
      executed: [{ nonce: 5, ok: false, tx: tx("ab") }, { nonce: 0, ok: true, tx: tx("cd") }],
      agents: [
        view(addr(0x11), { left_today: "3000000", left_total: "30000000", recipient: BOB }),
        view(addr(0x12), { expiry: inDays(-1), left_today: "0", left_total: "1" }),
        view(addr(0x13), { left_today: "0", left_total: "0" }),
        { agent: addr(0x14), token: ZERO, left_today: "0", left_total: "0" },
        { agent: addr(0x15), token: ZERO, left_today: "0", left_total: "0" },
      ],
    }),
    allowance(addr(0x17), { days: 1.4 }),
    { cmd: "agent_name", args: { address: addr(0x11), name: "<b>Rent</b> & co" } },
    { cmd: "contact_save", args: { name: "<i>Bob</i>", address: BOB } },
  ]);
}

async function cards(page) {
  return page.$$eval("#agentList .agent", (els) => els.map((el) => ({
    name: el.querySelector(".nm").textContent,
    address: el.querySelector(".ad").textContent,
    pill: el.querySelector(".st").className + "|" + el.querySelector(".st").textContent,
    limits: [...el.querySelectorAll(".lim > div")].map((c) => c.querySelector("span").textContent + "=" + c.querySelector("b").textContent),
    bar: el.querySelector(".bar") ? [el.querySelector(".bar").title, el.querySelector(".bar > i").style.width] : null,
    line: el.querySelector(".acts > span").textContent,
    buttons: [...el.querySelectorAll(".acts button")].map((b) => b.textContent),
    markup: el.querySelectorAll(".nm *, .acts span *:not(button)").length,
  })));
}

test("every status: pill, what is left, the bar and the buttons of live agents only", async () => {
  await withVault(browser, sevenStates, async (page) => {
    await openPage(page, "agents");
    const got = await cards(page);
    assert.deepEqual(got.map((c) => c.address), [0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11].map(addr));
    assert.deepEqual(got.map((c) => c.pill), [
      "st signed|signed, not on chain yet", "st revoking|revoke signed", "st failed|failed on chain", "st revoked|revoked",
      "st used|allowance used up", "st expired|expired", "st active|active",
    ]);
    const [signed, revoking, failed, , used, expired, active] = got;
    // Never reported: the total cap stands for what is left, and no bar.
    assert.equal(signed.name, "Agent 0x1717…1717");
    assert.deepEqual(signed.limits, ["Per day=5 USDG", "Left today=—", "Left in total=50 USDG"]);
    assert.equal(signed.bar, null);
    assert.equal(signed.line, "ends in 1 day · scan a status in Sync to see what is left");
    assert.deepEqual(signed.buttons, ["Change", "Revoke"]);
    for (const c of [failed, expired]) {
      assert.match(c.line, /^no longer able to spend · checked /);
      assert.deepEqual(c.buttons, []);
      assert.equal(c.bar, null);
    }
    assert.equal(revoking.line, "no longer able to spend · scan a status in Sync to see what is left");
    assert.deepEqual(revoking.buttons, []);
    // Used up is still live: full bar and both buttons.
    assert.deepEqual(used.bar, ["100% of the total allowance spent", "100%"]);
    assert.deepEqual(used.buttons, ["Change", "Revoke"]);
    // Markup in a name and a contact name shows as text.
    assert.equal(active.name, "<b>Rent</b> & co");
    assert.deepEqual(active.limits, ["Per day=5 USDG", "Left today=3 USDG", "Left in total=30 USDG"]);
    assert.deepEqual(active.bar, ["40% of the total allowance spent", "40%"]);
    assert.match(active.line, /^Only to <i>Bob<\/i> · ends in 30 days · checked \S/);
    assert.equal(active.markup, 0);
    await page.screenshot({ path: join(shotDir("agents"), "seven-states.png"), fullPage: true });
  });
});

test("no agents: the empty note, the form still there", async () => {
  await withVault(browser, (home) => makeVault(home), async (page) => {
    await openPage(page, "agents");
    assert.deepEqual(await page.$$eval("#agentList > *", (els) => els.map((e) => e.className + "|" + e.textContent)),
      ["empty|No agents yet. Pick a preset below, paste the agent's address from the companion, and sign."]);
    assert.equal(await page.isVisible("#allowPanel"), true);
  });
});

test("presets fill the form, keep a typed name and the Subscription recipient", async () => {
  await withVault(browser, (home) => makeVault(home), async (page) => {
    await openPage(page, "agents");
    const form = () => page.evaluate(() => ["aName", "aDaily", "aTotal", "aDays", "aTo"].map((id) => document.getElementById(id).value)
      .concat([document.activeElement.id, [...document.querySelectorAll(".chip.on")].map((c) => c.dataset.preset).join()]));
    await page.fill("#aTo", "0xsomething");
    await page.click('[data-preset="x402"]');
    assert.deepEqual(await form(), ["API buyer", "1", "10", "30", "", "aAgent", "x402"]);
    await page.fill("#aTo", BOB);
    await page.click('[data-preset="sub"]');
    assert.deepEqual(await form(), ["Subscription", "10", "120", "365", BOB, "aTo", "sub"]);
    await page.fill("#aName", "My own bot");
    await page.fill("#aAgent", addr(0x21));
    await page.click('[data-preset="bot"]');
    // The agent address is filled, so the focus stays where it was.
    assert.deepEqual((await form()).filter((_, i) => i !== 5), ["My own bot", "50", "200", "7", "", "bot"]);
    await page.fill("#aName", "");
    await page.click('[data-preset="x402"]');
    assert.equal(await page.inputValue("#aName"), "API buyer");
    assert.equal(await page.inputValue("#aAsset"), USDG);
    assert.equal(await page.isHidden("#aCustom"), true);
    await page.setViewportSize({ width: 1080, height: 1100 });
    await page.screenshot({ path: join(shotDir("agents"), "form.png") });
  });
});

test("Change fills the form with exact caps; Review and Revoke reach the review", async () => {
  const prepare = (home) => makeVault(home, [
    allowance(addr(0x31), { token: ETH, daily: "1000000000000000001", total: "2000000000000000000", recipient: BOB }),
    allowance(addr(0x32), { token: ODD_TOKEN, daily: "5", total: "50" }),
    { cmd: "agent_name", args: { address: addr(0x31), name: "Exact" } },
  ]);
  await withVault(browser, prepare, async (page) => {
    await openPage(page, "agents");
    const fields = () => page.evaluate(() => ["aName", "aAgent", "aAsset", "aTok", "aDec", "aDaily", "aTotal", "aTo"]
      .map((id) => document.getElementById(id).value).concat([document.getElementById("aCustom").hidden]));
    const dialog = () => page.evaluate(() => [document.getElementById("dTitle").textContent, document.getElementById("dText").textContent]);
    const until = "until \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC";

    // A token the network doesn't list: the custom token at 0 decimals.
    await page.click('#agentList [data-edit="0"]');
    assert.deepEqual(await fields(), ["", addr(0x32), "custom", ODD_TOKEN, "0", "5", "50", "", false]);
    await page.click('[data-review="allowance"]');
    await page.waitForFunction(() => document.getElementById("dlg").open);
    const [title, text] = await dialog();
    assert.equal(title, "Approve this action?");
    assert.match(text, new RegExp(`^Let agent ${addr(0x32)} spend up to 5 units of token ${ODD_TOKEN}/day, 50 units of token ${ODD_TOKEN} in total, ${until} on Robinhood Chain$`));
    await page.click("#dClose");

    // 18 decimals: every fraction digit comes back, so the cap is unchanged.
    await page.click('#agentList [data-edit="1"]');
    const f = await fields();
    assert.deepEqual([f[0], f[1], f[2], f[5], f[6], f[7], f[8]], ["Exact", addr(0x31), ETH, "1.000000000000000001", "2", BOB, true]);
    await page.click('[data-review="allowance"]');
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.match((await dialog())[1], new RegExp(`^Let agent ${addr(0x31)} spend up to 1.000000000000000001 ETH/day, 2 ETH in total, ${until}, only to ${BOB} on Robinhood Chain$`));
    assert.match(await page.textContent("#dNote"), new RegExp(`^Action #2 for contract ${CONTRACT}, fast mode\\.`));
    await page.click("#dClose");

    await page.click('#agentList [data-revoke="1"]');
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.deepEqual(await dialog(), ["Approve this action?", `Revoke agent ${addr(0x31)} on Robinhood Chain`]);
    await page.screenshot({ path: join(shotDir("agents"), "revoke-review.png") });
  });
});
