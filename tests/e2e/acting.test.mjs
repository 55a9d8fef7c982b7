// The road of one signed action through the page: the Send form, review with
// the native description and the new-address warning, signing, and the
// frames the player shows, read back from its canvas and checked with the
// vault's identity key. Also the refusals of review, in their order, and
// the address book and Receive pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { readFileSync, writeFileSync } from "node:fs";
import { scratchHome, startHost, launchBrowser, DATA_FOLDER, VAULT_FILE } from "./fixtures.mjs";
import {
  CONTRACT, NATIVE, USDG, SHOTS, PASSWORD, makeVault, unlock, openPage, dialogText, readPlayer, verifyEnvelope, testkit,
} from "./acting-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withVault(opts, body) {
  const { home, cleanup } = scratchHome();
  let host, page;
  try {
    const vault = makeVault(home, opts);
    if (opts.old) {
      // The same vault as a file from before v0.2.0.
      const file = join(home, DATA_FOLDER, VAULT_FILE);
      writeFileSync(file, testkit(["old-file", "--password", PASSWORD], readFileSync(file, "utf8")), { mode: 0o600 });
    }
    host = await startHost(home);
    page = await browser.context.newPage();
    await unlock(page, host);
    await body(page, vault, host);
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    cleanup();
  }
}

const waitDialog = (page, title) =>
  page.waitForFunction((t) => document.getElementById("dlg").open && document.getElementById("dTitle").textContent === t, title,
    { timeout: 60000 });

async function closeDialog(page) {
  await page.click("#dClose");
  await page.waitForFunction(() => !document.getElementById("dlg").open);
}

async function reviewTransfer(page, { asset, to, amount }) {
  await openPage(page, "send");
  await page.selectOption("#tAsset", asset);
  await page.fill("#tTo", to);
  await page.fill("#tAmt", amount);
  await page.click('[data-review="transfer"]');
  await waitDialog(page, "Approve this action?");
  return dialogText(page);
}

async function signAndRead(page, words) {
  await page.click("#dOk");
  await waitDialog(page, "Signed");
  const frames = await readPlayer(page);
  return { dialog: await dialogText(page), frames, check: verifyEnvelope(words, frames) };
}

const CONTACT = "0x1234567890abcdef1234567890abcdef12345678";
const STRANGER = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a098765432";

test("send the network coin to a new address and a table token to a contact: described, warned once, signed, verified", async () => {
  const then = [{ cmd: "contact_save", args: { name: "Cold <b>wallet</b>", address: CONTACT } }];
  await withVault({ then }, async (page, vault, host) => {
    const first = await reviewTransfer(page, { asset: NATIVE, to: STRANGER, amount: "1.5" });
    assert.equal(first.text, `Send 1.5 ETH to ${STRANGER} on Robinhood Chain`);
    assert.equal(first.warn, `First time sending to ${STRANGER}. It isn't in your address book and this vault never sent there. Check every character against the source.`);
    assert.equal(first.note, `Action #0 for contract ${CONTRACT}, fast mode. Signing uses up one approval even if you never show the QR.`);
    await page.screenshot({ path: join(SHOTS, "review-new-address.png") });
    const one = await signAndRead(page, vault.words);
    assert.equal(one.dialog.text, first.text);
    assert.equal(one.dialog.note, "Show this to the companion. It plays in a loop until it has every frame.");
    assert.equal(one.dialog.warn, null);
    assert.equal(one.check.verified, true, one.check.error);
    assert.deepEqual(one.check.envelope.action, { kind: "transfer", token: NATIVE, to: STRANGER, amount: "1500000000000000000" });
    assert.equal(one.check.envelope.nonce, 0);
    assert.equal(one.check.envelope.mode, "fast");
    await page.screenshot({ path: join(SHOTS, "signed-player.png") });
    await closeDialog(page);

    // The contact in another letter case: named under the field, no warning.
    const typed = "  0x" + CONTACT.slice(2).toUpperCase() + " ";
    await page.selectOption("#tAsset", USDG);
    await page.fill("#tTo", typed);
    assert.equal(await page.textContent("#tToName"), "Contact: Cold <b>wallet</b>");
    await page.fill("#tAmt", "1,012.50");
    await page.click('[data-review="transfer"]');
    await waitDialog(page, "Approve this action?");
    const second = await dialogText(page);
    assert.equal(second.text, `Send 1012.5 USDG to ${typed.trim()} on Robinhood Chain`);
    assert.equal(second.warn, null);
    assert.match(second.note, /^Action #1 for contract /);
    const two = await signAndRead(page, vault.words);
    assert.equal(two.check.verified, true, two.check.error);
    assert.deepEqual(two.check.envelope.action, { kind: "transfer", token: USDG, to: typed.trim(), amount: "1012500000" });
    assert.equal(two.check.envelope.nonce, 1);
    await closeDialog(page);

    // Once paid, the first address is known from the history.
    const again = await reviewTransfer(page, { asset: NATIVE, to: STRANGER, amount: "2" });
    assert.equal(again.warn, null);
    await closeDialog(page);

    // A lookup that fails counts as known: no warning rather than a stop.
    await page.route(host.origin + "/ipc", async (route) => {
      if (JSON.parse(route.request().postData() || "{}").cmd !== "known_address") return route.continue();
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, value: "lookup failed" }) });
    });
    const failed = await reviewTransfer(page, { asset: NATIVE, to: "0x" + "7".repeat(40), amount: "2" });
    assert.equal(failed.warn, null);
    await closeDialog(page);
  });
});

test("review refuses in order: no contract, then a waiting change, then the form, then the description", async () => {
  const alertOf = async (page, click) => {
    await page.click(click);
    await page.waitForFunction(() => document.getElementById("dlg").open);
    const d = await dialogText(page);
    assert.equal(await page.locator("#dOk").isHidden(), true);
    await closeDialog(page);
    return [d.title, d.text];
  };
  // No contract address: before any form check, on every form and for a rotation.
  await withVault({ contract: null }, async (page) => {
    const deploy = ["Deploy first", "This vault has no contract address yet. Do the steps on the Overview page."];
    await openPage(page, "send");
    assert.deepEqual(await alertOf(page, '[data-review="transfer"]'), deploy);
    await openPage(page, "guardian");
    assert.deepEqual(await alertOf(page, '[data-review="guardian"]'), deploy);
    await openPage(page, "settings");
    assert.deepEqual(await alertOf(page, "#rotateBtn"), ["Deploy first", "Rotate keys after the vault is on chain."]);
  });
  // A mode switch waiting for the chain: the Overview's note, before any form check.
  const toStrict = { cmd: "sign", args: { action: { kind: "set_mode", mode: 1 } } };
  await withVault({ then: [toStrict] }, async (page) => {
    const note = await page.textContent("#pendingNote");
    assert.equal(note, "Waiting for the chain to confirm your switch to strict mode. Once the companion has put it on chain, scan its status QR on the Sync page. Until then the vault signs nothing else.");
    await openPage(page, "send");
    assert.deepEqual(await alertOf(page, '[data-review="transfer"]'), ["Waiting for the chain", note]);
    await openPage(page, "settings");
    assert.deepEqual(await alertOf(page, "#rotateBtn"), ["Waiting for the chain", note]);
  });
  // The builders' checks, in the order of the fields they read, then the
  // native side's refusal of a form that passed them.
  await withVault({}, async (page, vault) => {
    await openPage(page, "send");
    const custom = "0xabcdefabcdefabcdefabcdefabcdefabcdefabcd";
    const cases = [
      [{ tAsset: USDG, tTo: "", tAmt: "" }, "To must be a 0x address (40 hex characters)."],
      [{ tTo: "0X" + CONTACT.slice(2) }, "To must be a 0x address (40 hex characters)."],
      [{ tTo: CONTACT, tAmt: "1.2345678" }, "Enter an amount like 12.50 (up to 6 decimals)."],
      [{ tAmt: "1 000" }, "Enter an amount like 12.50 (up to 6 decimals)."],
      [{ tAmt: "0.00" }, "The amount must be more than 0."],
      [{ tAsset: "custom", tTok: "0x1234", tAmt: "" }, "Token address must be a 0x address (40 hex characters)."],
      [{ tTok: custom, tDec: "37" }, "Decimals: the token's own number, usually 6 or 18."],
      [{ tDec: "0", tAmt: "3.0" }, "Enter an amount like 12.50 (up to 0 decimals)."],
    ];
    for (const [fields, want] of cases) {
      for (const [id, v] of Object.entries(fields)) {
        if (id === "tAsset") await page.selectOption("#" + id, v);
        else await page.fill("#" + id, v);
      }
      assert.deepEqual(await alertOf(page, '[data-review="transfer"]'), ["Check the form", want], JSON.stringify(fields));
    }
    await page.fill("#tAmt", "4" + "0".repeat(38));
    const [title, text] = await alertOf(page, '[data-review="transfer"]');
    assert.equal(title, "Check the form");
    assert.match(text, /amount must be a whole number of token units/);
    await openPage(page, "guardian");
    assert.deepEqual(await alertOf(page, '[data-review="guardian"]'), ["Check the form", "Guardian address must be a 0x address (40 hex characters)."]);
    await page.fill("#gAddr", CONTACT);
    assert.deepEqual(await alertOf(page, '[data-review="guardian"]'), ["Check the form", "Evacuate to must be a 0x address (40 hex characters)."]);

    // The custom token passes, signs, and stays chosen across the redraw
    // that signing makes.
    await openPage(page, "send");
    await page.fill("#tAmt", "7");
    await page.click('[data-review="transfer"]');
    await waitDialog(page, "Approve this action?");
    assert.equal((await dialogText(page)).text, `Send 7 units of token ${custom} to ${CONTACT} on Robinhood Chain`);
    const signed = await signAndRead(page, vault.words);
    assert.equal(signed.check.verified, true, signed.check.error);
    assert.deepEqual(signed.check.envelope.action, { kind: "transfer", token: custom, to: CONTACT, amount: "7" });
    await closeDialog(page);
    assert.equal(await page.inputValue("#tAsset"), "custom");
    assert.equal(await page.locator("#tCustom").isVisible(), true);
    assert.deepEqual([await page.inputValue("#tTok"), await page.inputValue("#tDec")], [custom, "0"]);
  });
});

test("guardian form: described, signed, verified", async () => {
  await withVault({ mode: 1 }, async (page, vault) => {
    const guardian = "0x00000000000000000000000000000000000000aa", cold = "0x00000000000000000000000000000000000000bb";
    await openPage(page, "guardian");
    await page.fill("#gAddr", " " + guardian);
    await page.fill("#gTo", cold + " ");
    await page.click('[data-review="guardian"]');
    await waitDialog(page, "Approve this action?");
    const d = await dialogText(page);
    assert.equal(d.text, `Guardian ${guardian} may evacuate everything to ${cold} on Robinhood Chain`);
    assert.equal(d.warn, null);
    assert.match(d.note, /, strict mode\. /);
    const signed = await signAndRead(page, vault.words);
    assert.equal(signed.check.verified, true, signed.check.error);
    assert.deepEqual(signed.check.envelope.action, { kind: "set_guardian", guardian, evacuate_to: cold });
    assert.equal(signed.check.envelope.mode, "strict");
    await closeDialog(page);

    // The Settings forms' own checks.
    await openPage(page, "settings");
    for (const [prepare, button, want] of [
      [() => page.selectOption("#modeTo", "1"), '[data-review="mode"]', "The vault is already in Strict mode."],
      [() => page.fill("#rAddr", "0x1234"), '[data-review="relayer-add"]', "Relayer address must be a 0x address (40 hex characters)."],
      [() => page.fill("#rAddr", ""), '[data-review="relayer-remove"]', "Relayer address must be a 0x address (40 hex characters)."],
    ]) {
      await prepare();
      await page.click(button);
      await page.waitForFunction(() => document.getElementById("dlg").open);
      const d = await dialogText(page);
      assert.deepEqual([d.title, d.text], ["Check the form", want]);
      await closeDialog(page);
    }

    // A key rotation from Settings takes the same road through `rotate`,
    // and from then on every review waits for the chain.
    await page.click("#rotateBtn");
    await waitDialog(page, "Rotate keys?");
    const r = await dialogText(page);
    assert.equal(r.text, "Sign an action that replaces the hash chain and the one-time keys with fresh ones.");
    assert.equal(r.note, "After the companion confirms it on chain, scan its status QR on the Sync page.");
    const rotated = await signAndRead(page, vault.words);
    assert.match(rotated.dialog.text, /^Rotate to fresh keys \([0-9]+-link chain\) on Robinhood Chain$/);
    assert.equal(rotated.dialog.note, "Signed with ML-DSA-65 and SLH-DSA-128s. After the companion confirms it on chain, scan its status QR on the Sync page.");
    assert.equal(rotated.check.verified, true, rotated.check.error);
    assert.equal(rotated.check.envelope.action.kind, "rotate");
    assert.equal(rotated.check.envelope.nonce, 1);
    await closeDialog(page);
    await openPage(page, "guardian");
    await page.click('[data-review="guardian"]');
    await waitDialog(page, "Waiting for the chain");
    assert.match((await dialogText(page)).text, /^Waiting for the chain to confirm your key rotation\. /);
  });
});

test("address book: save, rename in another case, refuse, remove; the To field's choices and Receive", async () => {
  await withVault({}, async (page) => {
    await openPage(page, "send");
    // The network's assets in table order, then the custom choice, whose
    // fields show only while it is chosen; the Agents form is filled alike.
    assert.equal(await page.textContent("#chainNote"),
      "This vault lives on Robinhood Chain. Only its assets on Robinhood Chain can be sent; the same address on another network is not this vault.");
    const offered = [[USDG, "USDG"], [NATIVE, "ETH (network coin)"], ["custom", "Another token…"]];
    for (const sel of ["#tAsset", "#aAsset"]) {
      assert.deepEqual(await page.locator(sel + " option").evaluateAll((os) => os.map((o) => [o.value, o.textContent])), offered, sel);
    }
    assert.equal(await page.inputValue("#tAsset"), USDG);
    assert.equal(await page.locator("#tCustom").isHidden(), true);
    await page.selectOption("#tAsset", "custom");
    assert.equal(await page.locator("#tCustom").isVisible(), true);
    await page.selectOption("#tAsset", NATIVE);
    assert.equal(await page.locator("#tCustom").isHidden(), true);
    assert.deepEqual(await page.locator("#contacts li").allTextContents(), ["No contacts yet."]);
    assert.equal(await page.locator("#contactList option").count(), 0);
    await page.fill("#tTo", CONTACT);
    assert.equal(await page.textContent("#tToName"), "");
    await page.fill("#cName", "<img src=x> Bob");
    await page.fill("#cAddr", " " + CONTACT + " ");
    await page.click("#cSave");
    await page.waitForFunction(() => document.querySelectorAll("#contacts li b").length === 1);
    assert.equal(await page.textContent("#contacts li b"), "<img src=x> Bob");
    assert.equal(await page.locator("#contacts img").count(), 0);
    assert.deepEqual([await page.inputValue("#cName"), await page.inputValue("#cAddr")], ["", ""]);
    assert.equal(await page.textContent("#tToName"), "Contact: <img src=x> Bob");
    const option = await page.locator("#contactList option").evaluate((o) => [o.value, o.label]);
    assert.deepEqual(option, [CONTACT, "<img src=x> Bob"]);

    await page.fill("#cName", "Alice");
    await page.fill("#cAddr", "0x" + CONTACT.slice(2).toUpperCase());
    await page.click("#cSave");
    await page.waitForFunction(() => document.querySelector("#contacts li b").textContent === "Alice");
    assert.equal(await page.locator("#contacts li").count(), 1);
    assert.equal(await page.textContent("#tToName"), "Contact: Alice");

    for (const [name, addr, want] of [["", STRANGER, "give the contact a name"], ["Eve", "0x12", "an address is 20 bytes"]]) {
      await page.fill("#cName", name);
      await page.fill("#cAddr", addr);
      await page.click("#cSave");
      await page.waitForFunction((w) => document.getElementById("cErr").textContent === w, want);
      assert.equal(await page.inputValue("#cAddr"), addr);
    }
    await page.click("#contacts [data-rm='0']");
    await page.waitForFunction(() => document.querySelector("#contacts li").textContent === "No contacts yet.");
    assert.equal(await page.textContent("#tToName"), "");
    await page.screenshot({ path: join(SHOTS, "send.png"), fullPage: true });

    await openPage(page, "home");
    await page.click('#hActs [data-goto="receive"]');
    await page.waitForFunction(() => !document.querySelector('[data-p="receive"]').hidden);
    const digits = CONTRACT.slice(2).match(/.{4}/g).join(" ");
    assert.equal(await page.textContent("#recvAddr"), "0x" + digits);
    assert.equal(await page.textContent("#recvWarn"), "Only send on Robinhood Chain. The same address on another network is not this vault.");
    assert.equal(await page.textContent("#recvAssets"), 'This app lists USDG and ETH here. Other tokens arrive too; send them out with "Another token…".');
    const read = await page.evaluate(() => {
      const cv = document.getElementById("recvQr");
      const code = jsQR(cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data, cv.width, cv.height);
      return code && code.data;
    });
    assert.equal(read, CONTRACT);
    await page.screenshot({ path: join(SHOTS, "receive.png") });
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await page.click("#recvCopy");
    // "Copied" shows once the clipboard took the text.
    await page.waitForFunction(() => document.getElementById("recvCopy").textContent === "Copied");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CONTRACT);
    await page.waitForFunction(() => document.getElementById("recvCopy").textContent === "Copy address");
  });
  await withVault({ contract: null }, async (page) => {
    await openPage(page, "receive");
    assert.equal(await page.locator("#recvBox").isHidden(), true);
    assert.equal(await page.locator("#recvEmpty").isVisible(), true);
  });
  // An address stored without its "0x": shown with it, in ten groups;
  // coded exactly as stored.
  const bare = CONTRACT.slice(2);
  await withVault({ contract: bare }, async (page) => {
    await openPage(page, "receive");
    assert.equal(await page.textContent("#recvAddr"), "0x" + bare.match(/.{4}/g).join(" "));
    const read = await page.evaluate(() => {
      const cv = document.getElementById("recvQr");
      const code = jsQR(cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data, cv.width, cv.height);
      return code && code.data;
    });
    assert.equal(read, bare);
  });
});

test("allowance form: its checks in order, the description, the signature and the agent's name", async () => {
  const agent = "0x00000000000000000000000000000000000a9e47";
  await withVault({}, async (page, vault) => {
    await openPage(page, "agents");
    const check = async (fields, want) => {
      for (const [id, v] of Object.entries(fields)) await page.fill("#" + id, v);
      await page.click('[data-review="allowance"]');
      await page.waitForFunction(() => document.getElementById("dlg").open);
      const d = await dialogText(page);
      await closeDialog(page);
      assert.equal(d.title, "Check the form", JSON.stringify(fields));
      if (want instanceof RegExp) assert.match(d.text, want);
      else assert.equal(d.text, want, JSON.stringify(fields));
    };
    // Only-to first, then the amounts, then their order, the agent last.
    await check({ aName: " Bot one ", aAgent: "", aDaily: "", aTotal: "", aTo: "0x12" }, "Only to must be empty or a 0x address.");
    await check({ aTo: "" }, "Enter an amount like 12.50 (up to 6 decimals).");
    await check({ aDaily: "5.000001", aTotal: "5" }, "The daily limit can't be above the total.");
    await check({ aDaily: "5" }, "Agent address must be a 0x address (40 hex characters).");
    // A days field with no number escapes the clamp; the native side refuses it.
    await check({ aAgent: agent, aDays: "  " }, /^command describe: argument `action`: /);
    await page.fill("#aDays", "12 days");
    await page.click('[data-review="allowance"]');
    await waitDialog(page, "Approve this action?");
    const d = await dialogText(page);
    assert.match(d.text, new RegExp(`^Let agent ${agent} spend up to 5 USDG/day, 5 USDG in total, until [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC on Robinhood Chain$`));
    assert.equal(d.warn, null);
    const started = Math.floor(Date.now() / 1000);
    const signed = await signAndRead(page, vault.words);
    assert.equal(signed.check.verified, true, signed.check.error);
    const a = signed.check.envelope.action;
    assert.deepEqual({ ...a, expiry: 0 }, { kind: "set_allowance", agent, token: USDG, daily_cap: "5000000", total_cap: "5000000", expiry: 0, recipient: "0x" + "0".repeat(40) });
    assert.ok(Math.abs(a.expiry - (started + 12 * 86400)) < 120, String(a.expiry));
    await closeDialog(page);
    const rec = await page.evaluate(() => REC.agents.map((x) => [x.address, x.name, x.status]));
    assert.deepEqual(rec, [[agent, "Bot one", "signed"]]);
  });
});

test("an allowance signed from a file from before v0.2.0 sends no name", async () => {
  const agent = "0x00000000000000000000000000000000000a9e48";
  await withVault({ old: true }, async (page, vault) => {
    const names = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc") && JSON.parse(r.postData() || "{}").cmd === "agent_name") names.push(r.postData());
    });
    await openPage(page, "agents");
    for (const [id, v] of Object.entries({ aName: "Bot two", aAgent: agent, aDaily: "1", aTotal: "2" })) await page.fill("#" + id, v);
    await page.click('[data-review="allowance"]');
    await waitDialog(page, "Approve this action?");
    const signed = await signAndRead(page, vault.words);
    assert.equal(signed.check.verified, true, signed.check.error);
    assert.equal(await page.evaluate(() => S.v1), true);
    assert.deepEqual(names, []);
  });
});
