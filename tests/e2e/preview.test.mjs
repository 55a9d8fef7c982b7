// Preview mode: the page opened as plain files, without the host's API
// object, answers every command from its sample data.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";
import { join } from "node:path";
import { readFileSync } from "node:fs";
import { BUILD, launchBrowser, visibleScreen, framesDrawn } from "./fixtures.mjs";

const PAGE = pathToFileURL(join(BUILD, "ui/index.html")).href;
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function open(query) {
  const page = await browser.context.newPage();
  await page.goto(PAGE + query);
  await page.waitForFunction(() => typeof invoke === "function");
  return page;
}

const call = (page, name, args) =>
  page.evaluate(([n, a]) => invoke(n, a).then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e })), [name, args]);

test("boot follows the flags", async () => {
  for (const [query, screen] of [["", "v-welcome"], ["?exists", "v-unlock"], ["?app", "v-app"], ["?exists=0&app=", "v-app"]]) {
    const page = await open(query);
    await page.waitForFunction((id) => !document.getElementById(id).hidden, screen);
    // Boot's answers all came from the sample data; the page has drawn since.
    await page.waitForLoadState("networkidle");
    await framesDrawn(page);
    assert.equal(await visibleScreen(page), screen, query);
    await page.close();
  }
});

test("sample summary and records follow the flags", async () => {
  const now = Date.now() / 1000;
  const cases = [
    ["", { mode: 0, nonce: 0, river: "", keys_left: 1024, fingerprint: "PREV-IEW0-ONLY-DATA", v1: false, backup_at: 0 }, [0, 0, 0]],
    ["?app", { mode: 1, nonce: 14, keys_left: 1010, v1: false, backup_at: 0 }, [3, 2, 6]],
    ["?app&low", { keys_left: 61 }, [3, 2, 6]],
    ["?app&v1", { v1: true }, [3, 2, 6]],
  ];
  for (const [query, want, [agents, contacts, history]] of cases) {
    const page = await open(query);
    const s = (await call(page, "session")).ok;
    for (const [k, v] of Object.entries(want)) assert.deepEqual(s[k], v, query + " " + k);
    assert.equal(s.label, "My vault");
    assert.equal(s.chain_id, 4663);
    assert.equal(s.chain_name, "Robinhood Chain");
    assert.equal(s.chain_left, 2048);
    assert.equal(s.chain_len, 2048);
    assert.equal(s.keys_total, 1024);
    assert.equal(s.identity, "0x");
    assert.ok(Math.abs(s.created - (now - 40 * 86400)) < 120, query);
    if (query.includes("app")) assert.match(s.river, /^0x[0-9a-f]{40}$/);
    if (query.includes("app")) assert.notEqual(s.fingerprint, "PREV-IEW0-ONLY-DATA");
    const r = (await call(page, "records")).ok;
    assert.deepEqual([r.agents.length, r.contacts.length, r.history.length], [agents, contacts, history], query);
    assert.equal(r.v1, s.v1);
    const nonces = r.history.map((h) => h.nonce);
    assert.deepEqual(nonces, [...nonces].sort((a, b) => b - a), "history newest first");
    await page.close();
  }
  const page = await open("?app&stored");
  const s = (await call(page, "session")).ok;
  assert.ok(Math.abs(s.backup_at - (now - 3 * 86400)) < 120);
  assert.equal((await call(page, "status")).ok.unlocked, true);
  await page.close();
});

test("every command answers from the sample data, but reveal_words and rotate", async () => {
  const page = await open("?app");
  const answers = {};
  // The command list the build derives from the dispatcher's table.
  const names = JSON.parse(readFileSync(join(BUILD, "generated/commands.json"), "utf8"));
  assert.equal(names.length, 28);
  for (const name of names) {
    answers[name] = await call(page, name, name === "set_contract" ? { address: "0xabc" } : {});
  }
  assert.deepEqual(answers.reveal_words, { err: "reveal_words is not available in the preview", type: "string" });
  assert.deepEqual(answers.rotate, { err: "rotate is not available in the preview", type: "string" });
  for (const [name, a] of Object.entries(answers)) {
    if (name !== "reveal_words" && name !== "rotate") assert.ok("ok" in a, name);
  }
  assert.deepEqual(answers.chains.ok.map((c) => [c.id, c.name, c.assets.map((t) => t.symbol)]),
    [[4663, "Robinhood Chain", ["USDG", "ETH"]], [56, "BNB Chain", ["USDC"]]]);
  assert.equal(answers.check_words.ok, true);
  assert.equal(answers.known_address.ok, false);
  assert.equal(answers.lock.ok, null);
  assert.equal(answers.print_page.ok, null);
  assert.equal(answers.set_contract.ok.river, "0xabc");
  assert.equal(answers.upgrade_file.ok.v1, false);
  assert.ok(Math.abs(answers.backup_done.ok.backup_at - Date.now() / 1000) < 60);
  assert.deepEqual(answers.backup_shares.ok.map((s) => s.split(" ").slice(0, 3).join(" ")),
    ["preview only one", "preview only two", "preview only three"]);
  assert.equal(answers.sign.ok.description, "Preview signature");
  assert.equal(answers.sign.ok.summary.nonce, 1);
  const frame = /^OL1\/([12])\/([12])\/00000000\/(PREVIEW|ONLY)$/;
  assert.equal(answers.sign.ok.frames.length, 1);
  assert.equal(answers.genesis.ok.frames.length, 2);
  for (const f of [...answers.sign.ok.frames, ...answers.genesis.ok.frames]) assert.match(f, frame);
  assert.match(answers.export_activity.ok, /\.csv$/);
  assert.match(answers.new_seed.ok, /not/);
  await page.close();
});

test("describe puts a sample transfer into words", async () => {
  const page = await open("");
  const to = "0x" + "12".repeat(20);
  const cases = [
    [{ kind: "transfer", token: "0x", to, amount: "1234567890" }, "Send 1234.56 USDG to " + to + " on Robinhood Chain"],
    [{ kind: "transfer", token: "0x", to, amount: "1200000000" }, "Send 1200 USDG to " + to + " on Robinhood Chain"],
    [{ kind: "transfer", token: "0x", to, amount: "9999" }, "Send 0 USDG to " + to + " on Robinhood Chain"],
    [{ kind: "revoke", agent: to }, "Preview: " + JSON.stringify({ kind: "revoke", agent: to })],
  ];
  for (const [action, want] of cases) assert.equal((await call(page, "describe", { action })).ok, want);
  await page.close();
});

test("the page flag opens a page of the sample vault", async () => {
  const page = await open("?app&page=agents");
  await page.waitForFunction(() => !document.querySelector('[data-p="agents"]').hidden);
  assert.equal(await page.locator("[data-p]:not([hidden])").count(), 1);
  assert.equal(await page.getAttribute('.nav[data-page="agents"]', "class"), "nav on");
  await page.close();
});

test("send-review opens the review of a sample transfer of 1200", async () => {
  const page = await open("?app&page=send-review");
  await page.waitForFunction(() => document.getElementById("dlg").open);
  assert.equal(await page.locator('[data-p="send"]').isHidden(), false);
  assert.equal(await page.inputValue("#tAmt"), "1200");
  const to = await page.inputValue("#tTo");
  assert.equal(await page.textContent("#dText"), "Send 1200 USDG to " + to + " on Robinhood Chain");
  assert.equal(await page.textContent("#dOk"), "Sign");
  await page.close();
});
