// The unlocked vault's frame: the Overview of a vault prepared through the
// command runner, lock and unlock (a duress one included), and the idle lock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, countClipboardWrites, commandsSettled } from "./fixtures.mjs";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { withHost, makeVault, run, unlockPage, visible, text, shot, answerOf, readPlayer, NATIVE, addr } from "./getin-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Markup in every text a vault holds that the Overview shows.
const EVIL = "<img src=x onerror=__pwned=1>\"'&";
const CONTRACT = "0x" + "c0ffee00".repeat(5);
const FRIEND = "0x" + "ab12".repeat(10);
const STRANGER = addr(7);

// Vault A (with a duress vault B behind the second password): a contract,
// one contact, four signed actions, newest first in its history.
function prepareA(home) {
  const v = makeVault(home, { password: "alpha password 1", duress: "bravo password 2", label: EVIL + " A" });
  const expiry = Math.floor(Date.now() / 1000) + 30 * 86400;
  const out = run(home, [
    { cmd: "unlock", args: { password: "alpha password 1" } },
    { cmd: "set_contract", args: { address: CONTRACT.toUpperCase().replace("0X", "0x") } },
    { cmd: "contact_save", args: { name: EVIL, address: FRIEND } },
    { cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: FRIEND, amount: "1500000000000000000" } } },
    { cmd: "sign", args: { action: { kind: "set_allowance", agent: addr(5), token: NATIVE, daily_cap: "1000", total_cap: "5000", expiry, recipient: addr(0) } } },
    { cmd: "sign", args: { action: { kind: "set_guardian", guardian: addr(3), evacuate_to: addr(4) } } },
    { cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: STRANGER, amount: "7" } } },
    { cmd: "session" },
  ]);
  return { ...v, summary: out.at(-1) };
}

const recentRows = (page) => page.locator("#hRecent li").evaluateAll((lis) => lis.map((li) => ({
  n: li.querySelector(".n") && li.querySelector(".n").textContent,
  b: li.querySelector(".t b") && li.querySelector(".t b").textContent,
  t: li.querySelector(".t") ? li.querySelector(".t").textContent : li.textContent,
  d: li.querySelector(".d") && li.querySelector(".d").className,
  title: li.querySelector(".d") && li.querySelector(".d").title,
})));

test("Overview of a vault prepared through the runner, its markup shown as text", async () => {
  let a;
  await withHost(browser, (home) => { a = prepareA(home); }, async (page, host) => {
    await unlockPage(page, host, "alpha password 1");
    const s = a.summary;
    assert.equal(s.nonce, 4);
    assert.equal(await text(page, "#hLabel"), EVIL + " A");
    assert.equal(await text(page, "#hRiver"), CONTRACT.slice(0, 10) + "…" + CONTRACT.slice(-8));
    assert.equal(await page.getAttribute("#hRiver", "title"), CONTRACT);
    assert.equal(await page.getAttribute("#hRiver", "class"), "addr mono");
    assert.equal(await text(page, "#hChain"), "Robinhood Chain");
    assert.equal(await text(page, "#hMode"), "Fast · hash chain");
    assert.equal(await text(page, "#hFp"), s.fingerprint);
    assert.equal(await text(page, "#hEpoch"), "0");
    assert.equal(await text(page, "#hNonce"), "4");
    assert.equal(await text(page, "#hLeft"), s.chain_left.toLocaleString("en-US"));
    assert.equal(await text(page, "#hLeftOf"), "of 2,048 chain links, then rotate");
    assert.equal(await page.getAttribute("#hBar", "class"), "bar");
    const width = await page.$eval("#hBar i", (i) => i.style.width);
    assert.ok(width.endsWith("%") && Math.abs(parseFloat(width) - (s.chain_left / 2048) * 100) < 1e-3, width);
    assert.deepEqual([await text(page, "#hState"), await page.getAttribute("#hState", "class")], ["on chain", "st active"]);
    assert.equal(await page.isHidden("#deployBox"), true, "a deployed vault that signed hides the box");
    assert.equal(await page.isVisible("#hActs"), true);
    assert.equal(await page.isHidden("#lowNote"), true);
    assert.equal(await page.isHidden("#pendingNote"), true);
    assert.equal(await page.isHidden("#v1Note"), true);
    assert.equal(await text(page, "#hAgents"), "0");
    assert.equal(await text(page, "#hAgentsSub"), "1 in this vault · none spending now");

    const rows = await recentRows(page);
    assert.equal(rows.length, 4);
    assert.deepEqual(rows.map((r) => r.n), ["#3", "#2", "#1", "#0"]);
    assert.deepEqual(rows.map((r) => r.b), ["Send", "Guardian", "Allowance", "Send"]);
    assert.equal(rows[0].t, "Send 0.000000000000000007 ETH to 0x7777…7777");
    assert.equal(rows[1].t, "Guardian 0x3333…3333 may evacuate everything to 0x4444…4444");
    assert.match(rows[2].t, /^Allowance Let agent 0x5555…5555 spend up to /);
    assert.ok(!rows[2].t.endsWith("Robinhood Chain"));
    assert.equal(rows[3].t, "Send 1.5 ETH to " + EVIL, "the contact's name, as text");
    for (const r of rows) assert.deepEqual([r.d, r.title], ["d", "not seen on chain yet"]);
    assert.equal(await text(page, "#hGuard"),
      "Guardian 0x3333…3333 may evacuate everything to 0x4444…4444Action #2 · not seen on chain yet");
    // None of the markup became elements.
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.equal(await page.evaluate(() => typeof window.__pwned), "undefined");
    await shot(page, "overview");

    // Copy: "Copied" only for a write that worked, then the own label again.
    // Time stands still from here: the label's 1,400 ms pass as the test says.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    await countClipboardWrites(page);
    const copyIs = (want) => page.waitForFunction((w) => document.getElementById("hCopy").textContent === w, want);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.click("#hCopy");
    await copyIs("Copied");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CONTRACT);
    await page.clock.runFor(500);
    await page.click("#hCopy");
    await page.waitForFunction(() => window.__writes === 2);
    await page.clock.runFor(1000);
    assert.equal(await text(page, "#hCopy"), "Copied", "the second press restarts the 1,400 ms");
    await page.clock.runFor(399);
    assert.equal(await text(page, "#hCopy"), "Copied");
    await page.clock.runFor(1);
    assert.equal(await text(page, "#hCopy"), "Copy");
    await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error("denied")); });
    await page.click("#hCopy");
    await copyIs("Copy failed");
    await page.clock.runFor(1400);
    assert.equal(await text(page, "#hCopy"), "Copy");
    await page.clock.resume();

    // Pages: the sidebar marks the one shown.
    await page.click('.side [data-page="activity"]');
    assert.equal(await page.isVisible('[data-p="activity"]'), true);
    assert.equal(await page.isHidden('[data-p="home"]'), true);
    assert.deepEqual(await page.locator(".side .nav.on").allTextContents(), ["Activity"]);
    await page.click('.side [data-page="home"]');
  }, { clock: true });
});

test("lock empties the app; the duress password opens the other vault and shows nothing of the first", async () => {
  let a;
  await withHost(browser, (home) => { a = prepareA(home); }, async (page, host) => {
    await page.goto(host.url);
    await visible(page, "v-unlock");
    for (const pw of ["", "not the password"]) {
      await page.fill("#uPw", pw);
      await page.press("#uPw", "Enter");
      await page.waitForFunction(() => document.getElementById("unlockErr").textContent !== "");
      assert.equal(await text(page, "#unlockErr"), "wrong password or damaged vault file");
      assert.equal(await page.inputValue("#uPw"), pw);
      assert.equal(await text(page, "#unlockForm button"), "Unlock");
      await page.fill("#uPw", "");
      await page.evaluate(() => { document.getElementById("unlockErr").textContent = ""; });
    }
    await page.fill("#uPw", "alpha password 1");
    await page.click("#unlockForm button");
    await visible(page, "v-app");
    await page.waitForLoadState("networkidle");
    assert.equal(await text(page, "#hLabel"), EVIL + " A");
    assert.equal(await text(page, "#unlockErr"), "");

    // Leave typed values and drawn lists on several pages, and play frames.
    let typed = 0;
    for (const p of ["send", "agents", "guardian", "settings"]) {
      await page.click('.side [data-page="' + p + '"]');
      const fields = page.locator('[data-p="' + p + '"] input[type="text"]:visible, [data-p="' + p + '"] textarea:visible');
      const n = await fields.count();
      for (let i = 0; i < n; i++) await fields.nth(i).fill("left " + typed++);
    }
    // A refused password leaves its error line on the Backup page.
    await page.click('.side [data-page="backup"]');
    await page.fill("#bPw", "not the password");
    await page.click("#sharesBtn");
    await page.waitForFunction(() => document.getElementById("backupErr").textContent !== "");
    await page.click('.side [data-page="home"]');
    const filled = await page.evaluate(() => [...document.querySelectorAll("#v-app input, #v-app textarea")].filter((e) => e.value !== "").length);
    assert.ok(typed >= 3 && filled >= typed, "fields were filled: " + filled);

    const receiveDrawn = await page.evaluate(() => [...document.querySelectorAll("#v-app canvas")].some((c) =>
      c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0)));
    assert.equal(receiveDrawn, true, "the Receive page drew vault A's address");
    await page.click("#lockBtn");
    await visible(page, "v-unlock");
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
    const left = await page.evaluate(() => ({
      values: [...document.querySelectorAll("#v-app input, #v-app textarea")].filter((e) => e.value !== e.defaultValue && e.type !== "radio" && e.type !== "checkbox").map((e) => e.id),
      recent: document.getElementById("hRecent").textContent,
      guard: document.getElementById("hGuard").textContent,
      contacts: document.getElementById("contactList") ? document.getElementById("contactList").children.length : 0,
      qr: document.getElementById("qrInfo").textContent,
      receive: document.getElementById("recvAddr").textContent,
      lines: [...document.querySelectorAll("#v-app p.error, #v-app p.ok")].filter((e) => e.textContent !== "").map((e) => e.id),
      drawn: [...document.querySelectorAll("#v-app canvas")].filter((c) =>
        c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0)).map((c) => c.id),
    }));
    assert.deepEqual(left.values, []);
    assert.equal(left.recent, "Nothing signed yet.");
    assert.match(left.guard, /^No guardian change/);
    assert.equal(left.contacts, 0);
    assert.equal(left.qr, "");
    assert.equal(left.receive, "", "vault A's grouped address left on the Receive page");
    assert.deepEqual(left.lines, [], "no error or result line of vault A's session is left");
    assert.deepEqual(left.drawn, [], "no code of vault A left on a canvas");

    await page.fill("#uPw", "bravo password 2");
    await page.click("#unlockForm button");
    await visible(page, "v-app");
    await page.waitForLoadState("networkidle");
    assert.equal(await text(page, "#hLabel"), "My vault");
    assert.equal(await text(page, "#hRiver"), "Not on chain yet");
    assert.equal(await text(page, "#hRecent"), "Nothing signed yet.");
    assert.notEqual(await text(page, "#hFp"), a.summary.fingerprint);
    // Nothing of vault A anywhere in the document or its fields.
    const all = await page.evaluate(() => document.documentElement.outerHTML + "\n" +
      [...document.querySelectorAll("input, textarea, select")].map((e) => e.value).join("\n"));
    for (const trace of ["pwned", "c0ffee00", "ab12ab12", a.summary.fingerprint, "0x3333", "0x7777", "1.5 ETH", "left 0"]) {
      assert.ok(!all.toLowerCase().includes(trace.toLowerCase()), "vault A's " + trace + " shows after the duress unlock");
    }

    // The native session closed behind the page's back: Lock still ends on
    // the unlock screen.
    await page.evaluate(() => window.ostrelHost.invoke("lock"));
    await page.click("#lockBtn");
    await visible(page, "v-unlock");
  });
});

// Every field of the app's pages as it stands, the preset chips marked and
// the custom-token boxes shown.
const forms = (page) => page.evaluate(() => ({
  fields: [...document.querySelectorAll("#v-app input, #v-app textarea, #v-app select")].map((e) =>
    (e.id || e.name) + "=" + (e.tagName === "SELECT" ? e.selectedIndex : e.type === "checkbox" || e.type === "radio" ? e.checked : e.value)),
  chips: [...document.querySelectorAll("#v-app [data-preset].on")].map((c) => c.dataset.preset),
  custom: ["tCustom", "aCustom"].filter((id) => !document.getElementById(id).hidden),
}));

test("after lock and unlock every form is as on a freshly loaded page", async () => {
  await withHost(browser, (home) => { makeVault(home, { password: "forms password 1", label: "Forms" }); }, async (page, host) => {
    await unlockPage(page, host, "forms password 1");
    const fresh = await forms(page);
    assert.ok(fresh.fields.includes("aDays=30"), fresh.fields.join(" "));

    // A preset chosen, then every visible field of every page changed.
    let typed = 0;
    for (const p of ["home", "send", "receive", "agents", "guardian", "sync", "backup", "settings"]) {
      await page.click('.side [data-page="' + p + '"]');
      if (p === "agents") await page.click('[data-preset="bot"]');
      const sel = page.locator('[data-p="' + p + '"] select:visible');
      for (let i = 0; i < await sel.count(); i++) {
        const values = await sel.nth(i).locator("option").evaluateAll((os) => os.map((o) => o.value));
        await sel.nth(i).selectOption(values.at(-1));
      }
      const boxes = page.locator('[data-p="' + p + '"] input[type="checkbox"]:visible');
      for (let i = 0; i < await boxes.count(); i++) await boxes.nth(i).check();
      const fields = page.locator('[data-p="' + p + '"] input:not([type="checkbox"]):not([type="radio"]):visible, [data-p="' + p + '"] textarea:visible');
      for (let i = 0; i < await fields.count(); i++) await fields.nth(i).fill("typed " + typed++);
    }
    const changed = await forms(page);
    assert.deepEqual(changed.chips, ["bot"]);
    assert.deepEqual(changed.custom, ["tCustom", "aCustom"]);
    assert.ok(changed.fields.some((f) => /^aDays=typed/.test(f)) && changed.fields.includes("modeTo=2"), changed.fields.join(" "));

    await page.click("#lockBtn");
    await visible(page, "v-unlock");
    await page.fill("#uPw", "forms password 1");
    await page.click("#unlockForm button");
    await visible(page, "v-app");
    await page.waitForLoadState("networkidle");
    assert.deepEqual(await forms(page), fresh);
    await page.click('.side [data-page="agents"]');
    assert.equal(await page.inputValue("#aDays"), "30");
    await shot(page, "agents-after-unlock");
  });
});

// Every text the dialog shows, and whether its canvas holds anything.
const dialogState = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const c = $("qr");
  return {
    open: $("dlg").open,
    texts: ["dTitle", "dText", "dNote", "dWarn", "dErr", "qrInfo"].map((id) => $(id).textContent),
    qr: !$("qrBox").hidden,
    drawn: c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0),
  };
});

test("idle lock after five minutes without mouse, key or click; the player stops on its frame and can still be copied and saved", async () => {
  await withHost(browser, (home) => { makeVault(home, { password: "idle password 1", duress: "idle duress 2", label: "Idle" }); }, async (page, host, home) => {
    await unlockPage(page, host, "idle password 1");
    // A lock that the clock set off has sent its command by now; once every
    // command is answered and handled, the screen tells.
    const locked = async () => {
      await commandsSettled(page);
      return page.evaluate(() => !document.getElementById("v-unlock").hidden);
    };
    await page.clock.fastForward("04:59");
    assert.equal(await locked(), false);
    await page.keyboard.press("Shift");
    await page.clock.fastForward("04:59");
    assert.equal(await locked(), false, "a key press restarts the full five minutes");
    await page.mouse.wheel(0, 200);
    await page.clock.fastForward("00:02");
    assert.equal(await locked(), true, "a wheel is no activity");
    assert.equal(await page.evaluate(() => S), null);

    await page.fill("#uPw", "idle password 1");
    await page.click("#unlockForm button");
    await visible(page, "v-app");
    const genesis = answerOf(page, "genesis");
    await page.click("#showGenesis");
    const frames = (await genesis).value.frames;
    await page.waitForFunction(() => /^frame 1 of \d+$/.test(document.getElementById("qrInfo").textContent));
    await page.clock.runFor(160 * 3);
    assert.match(await text(page, "#qrInfo"), /^frame 4 of \d+$/);
    const played = await dialogState(page);

    // Nobody touches anything: the vault locks under the playing loop.
    await page.clock.fastForward("05:01");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    const stopped = await readPlayer(page);
    const at = +/^frame (\d+) of /.exec(stopped.info)[1];
    assert.equal(stopped.text, frames[at - 1], "the canvas shows the frame the counter names");
    await page.clock.runFor(1000);
    assert.deepEqual(await readPlayer(page), stopped, "the player stays on that frame");
    const over = await dialogState(page);
    assert.deepEqual(over, { ...played, texts: [...played.texts.slice(0, 5), stopped.info] }, "the dialog stays open as it was");
    await shot(page, "idle-locked-dialog");

    // Copy frames and Save to file still work; the file is named for no vault.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    await page.click("#copyFrames");
    await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), frames.join("\n"));
    const sent = page.waitForRequest((r) => r.url().endsWith("/ipc") && JSON.parse(r.postData() || "{}").cmd === "save_frames");
    const saved = answerOf(page, "save_frames");
    await page.click("#saveFrames");
    const args = JSON.parse((await sent).postData()).args;
    assert.match(args.name, /^river-\d{13}$/);
    const path = (await saved).value;
    assert.equal(path, join(home, "Downloads", "ostrel-" + args.name + ".txt"));
    assert.equal(readFileSync(path, "utf8"), frames.join("\n") + "\n");
    await page.waitForFunction(() => document.getElementById("dNote").textContent.startsWith("Saved to "));
    assert.equal(await text(page, "#dNote"), "Saved to " + path + ". Paste its contents into the companion.");
    assert.equal(await text(page, "#dErr"), "");

    // The dialog has to be closed before the password can be typed; once it
    // is, the typing goes into the password field. The next unlock (here the
    // duress one) finds nothing of it.
    await page.click("#dClose");
    await page.waitForFunction(() => document.activeElement === document.getElementById("uPw"));
    await page.keyboard.type("idle duress 2");
    await page.keyboard.press("Enter");
    await visible(page, "v-app");
    assert.deepEqual(await dialogState(page), { open: false, texts: ["", "", "", "", "", ""], qr: false, drawn: false });
    assert.equal(await page.evaluate(() => curFrames.length), 0, "the frames of the locked vault are gone");
    const html = await page.evaluate(() => document.getElementById("dlg").outerHTML);
    for (const f of frames.slice(0, 3)) assert.ok(!html.includes(f));

    // Closed with Escape, the dialog left over the lock gives the focus to
    // the password field as well.
    await page.click("#showGenesis");
    await page.waitForFunction(() => /^frame 1 of \d+$/.test(document.getElementById("qrInfo").textContent));
    await page.clock.fastForward("05:01");
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    assert.equal(await page.evaluate(() => document.getElementById("dlg").open), true);
    // The unlock screen's own move of the focus comes and goes under the
    // dialog.
    await page.clock.runFor(100);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("dlg").open && document.activeElement === document.getElementById("uPw"));
  }, { clock: true });
});

// The Overview as drawn from a summary: `status` and `session` answered by the
// test, so that the page boots into the app with exactly that summary.
test("render: approvals, the low and waiting notes, the state and the deployment box, by summary", async () => {
  const base = {
    label: "Table", river: "", mode: 0, nonce: 0, chain_left: 2048, keys_left: 1024, epoch: 0, identity: "0x",
    fingerprint: "AAAA-BBBB-CCCC-DDDD", chain_id: 4663, chain_name: "Robinhood Chain", pending: "", v1: false,
    chain_len: 2048, keys_total: 1024, created: 1, backup_at: 0,
  };
  const WAIT = (p) => "Waiting for the chain to confirm " + p + ". Once the companion has put it on chain, scan its status QR on the Sync page. Until then the vault signs nothing else.";
  const cases = [
    [{ mode: 2 }, { mode: "NIST · ML-DSA-65 on chain", left: "No limit", bar: null, of: "ML-DSA-65 signs every action", low: null, modeNow: "Now: NIST. Switching signs one action in the current mode." }],
    [{ chain_left: 1024 }, { left: "1,024", bar: "bar", width: "50%", of: "of 2,048 chain links, then rotate", low: null }],
    [{ chain_left: 205 }, { left: "205", bar: "bar low", low: "Only 205 of 2048 approvals left before the keys must be rotated. Rotating takes one approval, so do it now." }],
    [{ chain_left: 206 }, { bar: "bar", low: null }],
    [{ chain_left: 0 }, { bar: "bar low", low: "No approvals left in fast mode. Rotate keys to sign again." }],
    [{ mode: 1, keys_left: 0, keys_total: 0 }, { mode: "Strict · one-time signatures", left: "0", bar: null, of: "one-time keys", low: null }],
    [{ chain_left: 10, pending: "rotate" }, { bar: "bar low", low: null, wait: WAIT("your key rotation"), state: ["waiting for the chain", "st signed"] }],
    [{ pending: "mode:2" }, { wait: WAIT("your switch to nist mode") }],
    [{ pending: "mode:" }, { wait: WAIT("your switch to another mode") }],
    [{ pending: "mode:7" }, { wait: WAIT("your switch to another mode") }],
    [{ mode: 5 }, { mode: "mode 5", left: "No limit", modeNow: "Now: 5. Switching signs one action in the current mode." }],
    [{}, { state: ["not deployed", "st "], river: ["Not on chain yet", "addr mono none"], acts: false, box: true, contract: "", wait: null }],
    [{ river: CONTRACT, nonce: 0 }, { state: ["on chain", "st active"], acts: true, box: true, contract: CONTRACT }],
    [{ river: CONTRACT, nonce: 1234 }, { nonce: "1,234", box: false }],
  ];
  await withHost(browser, null, async (page, host) => {
    let summary = base;
    await page.route(host.origin + "/ipc", async (route) => {
      const cmd = JSON.parse(route.request().postData() || "{}").cmd;
      const answer = { status: { exists: true, unlocked: true }, session: summary }[cmd];
      if (answer === undefined) return route.continue();
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: answer }) });
    });
    for (const [over, want] of cases) {
      summary = { ...base, ...over };
      await page.goto(host.url);
      await visible(page, "v-app");
      const got = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          mode: $("hMode").textContent, left: $("hLeft").textContent, nonce: $("hNonce").textContent,
          bar: $("hBar").hidden ? null : $("hBar").className, width: $("hBar").firstElementChild.style.width,
          of: $("hLeftOf").textContent, low: $("lowNote").hidden ? null : $("lowText").textContent,
          wait: $("pendingNote").hidden ? null : $("pendingNote").textContent,
          state: [$("hState").textContent, $("hState").getAttribute("class")],
          river: [$("hRiver").textContent, $("hRiver").className], acts: !$("hActs").hidden,
          box: !$("deployBox").hidden, contract: $("contractIn").value, modeNow: $("modeNow") ? $("modeNow").textContent : null,
        };
      });
      for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], JSON.stringify(over) + ": " + k);
    }
  });
});

test("preview: the sample flags show on the Overview, the sample phrase has 24 words", async () => {
  const { pathToFileURL } = await import("node:url");
  const { join } = await import("node:path");
  const { BUILD } = await import("./fixtures.mjs");
  const base = pathToFileURL(join(BUILD, "ui/index.html")).href;
  const page = await browser.context.newPage();
  try {
    await page.goto(base + "?app&low&v1");
    await page.waitForFunction(() => document.getElementById("hNonce").textContent === "14");
    assert.equal(await text(page, "#lowText"), "Only 61 of 1024 approvals left before the keys must be rotated. Rotating takes one approval, so do it now.");
    assert.equal(await page.getAttribute("#hBar", "class"), "bar low");
    assert.equal(await page.isVisible("#v1Note"), true);
    // The note's button starts the key rotation's review.
    await page.click("#lowBtn");
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.deepEqual([await text(page, "#dTitle"), await text(page, "#dOk")], ["Rotate keys?", "Sign"]);
    await page.click("#dOk");
    await page.waitForFunction(() => document.getElementById("dErr").textContent !== "");
    assert.equal(await text(page, "#dErr"), "rotate is not available in the preview");
    await page.click("#dClose");
    await page.goto(base + "?app");
    await page.waitForFunction(() => document.getElementById("hNonce").textContent === "14");
    assert.equal(await page.isHidden("#lowNote"), true);
    assert.equal(await page.isHidden("#v1Note"), true);
    await page.goto(base);
    await page.click('#v-welcome [data-go="create"]');
    await page.waitForFunction(() => document.querySelectorAll("#words li").length > 0);
    assert.equal(await page.locator("#words li").count(), 24);
  } finally {
    await page.close();
  }
});
