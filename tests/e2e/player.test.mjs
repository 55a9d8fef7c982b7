// The one dialog and its QR player: the deploy QR read back from the canvas
// with the page's own QR reader, copy and save, the review's signed state
// (also when the dialog was closed while signing, or the vault locked after
// the signature), and the speed figures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, commandsSettled } from "./fixtures.mjs";
import { withHost, makeVault, run, unlockPage, visible, text, answerOf, readPlayer, shot, NATIVE, addr, SHOTS } from "./getin-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const dlgOpen = (page) => page.evaluate(() => document.getElementById("dlg").open);
const dialog = (page) => page.evaluate(() => ({
  open: document.getElementById("dlg").open,
  title: document.getElementById("dTitle").textContent,
  text: document.getElementById("dText").textContent,
  note: document.getElementById("dNote").textContent,
  err: document.getElementById("dErr").textContent,
  ok: document.getElementById("dOk").hidden ? null : document.getElementById("dOk").textContent,
  close: document.getElementById("dClose").textContent,
  qr: !document.getElementById("qrBox").hidden,
}));

function report(name, figures) {
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, name + ".json"), JSON.stringify(figures, null, 2) + "\n");
  console.log(name + ": " + JSON.stringify(figures));
}

test("deploy QR: address checks, then every frame of genesis read back from the canvas, copied and saved", async () => {
  let v;
  await withHost(browser, (home) => { v = makeVault(home, { password: "deploy password 1", label: "Deploy <me> & co" }); }, async (page, host, home) => {
    await unlockPage(page, host, "deploy password 1");
    for (const [g, c, want] of [
      ["0x123", "", "The guardian and the cold address must be empty or 0x addresses (40 hex characters)."],
      [addr(3), "0X" + "4".repeat(40), "The guardian and the cold address must be empty or 0x addresses (40 hex characters)."],
      [addr(3), "   ", "Fill in both the guardian and the cold address, or leave both empty."],
    ]) {
      await page.fill("#dGuard", g);
      await page.fill("#dCold", c);
      await page.click("#showGenesis");
      await page.waitForFunction(() => document.getElementById("dlg").open);
      assert.deepEqual(await dialog(page), { open: true, title: "Check the addresses", text: want, note: "", err: "", ok: null, close: "Close", qr: false });
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.getElementById("dlg").open);
    }
    await page.fill("#dGuard", "  " + addr(3) + " ");
    await page.fill("#dCold", addr("A"));
    // Time stands still from here; the test moves it, step by step.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const answered = answerOf(page, "genesis");
    await page.click("#showGenesis");
    const g = (await answered).value;
    const frames = g.frames;
    assert.equal(frames.length, 98, "the largest payload the vault writes");
    await page.waitForFunction(() => document.getElementById("qrInfo").textContent === "frame 1 of 98", null, { polling: 50 });
    const d = await dialog(page);
    assert.deepEqual(d, { open: true, title: "Deploy QR", text: "Identity " + v.summary.fingerprint,
      note: "Signed with ML-DSA-65 and SLH-DSA-128s, naming your guardian and cold address. Let the companion scan until it says it has every frame (98).",
      err: "", ok: null, close: "Close", qr: true });
    await shot(page, "deploy-qr");
    // One step every 160 ms, frame by frame, then round again.
    const seen = [];
    for (let i = 0; i < 99; i++) {
      const r = await readPlayer(page);
      assert.equal(r.info, "frame " + ((i % 98) + 1) + " of 98");
      seen.push(r.text);
      await page.clock.runFor(160);
    }
    assert.deepEqual(seen.slice(0, 98), frames, "the canvas shows genesis' frames, in order");
    assert.equal(seen[98], frames[0]);
    await page.clock.resume();

    // Copy frames: one a line. Save to file: the Downloads file the page names.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    await page.click("#copyFrames");
    await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), frames.join("\n"));
    assert.equal(await text(page, "#copyFrames"), "Copy frames", "copying the frames shows nothing");
    // A refused write is not reported either.
    await page.evaluate(() => {
      window.__refused = 0;
      navigator.clipboard.writeText = () => { window.__refused++; return Promise.reject(new Error("denied")); };
    });
    await page.click("#copyFrames");
    await page.waitForFunction(() => window.__refused === 1);
    assert.deepEqual([await text(page, "#copyFrames"), await text(page, "#dErr")], ["Copy frames", ""]);
    const saved = answerOf(page, "save_frames");
    await page.click("#saveFrames");
    const path = (await saved).value;
    await page.waitForFunction(() => document.getElementById("dNote").textContent.startsWith("Saved to "));
    assert.equal(await text(page, "#dNote"), "Saved to " + path + ". Paste its contents into the companion.");
    assert.match(path, new RegExp("^" + home + "/Downloads/ostrel-Deploy--me----co-\\d{13}\\.txt$"));
    assert.equal(readFileSync(path, "utf8"), frames.join("\n") + "\n");

    // Escape closes the dialog and stops the player. The clock stands still
    // until the dialog's close event has run (the page's own listener comes
    // first), so no step can slip in between.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.evaluate(() => document.getElementById("dlg").addEventListener("close", () => { window.__closed = true; }, { once: true }));
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__closed === true);
    const stopped = await text(page, "#qrInfo");
    await page.clock.runFor(1000);
    assert.equal(await text(page, "#qrInfo"), stopped);
    await page.clock.resume();

    // Without a guardian, the note names none.
    await page.fill("#dGuard", "");
    await page.fill("#dCold", "");
    const plain = answerOf(page, "genesis");
    await page.click("#showGenesis");
    const n = (await plain).value.frames.length;
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.equal(await text(page, "#dNote"), "Signed with ML-DSA-65 and SLH-DSA-128s. Let the companion scan until it says it has every frame (" + n + ").");
    await page.click("#dClose");

    // The contract address: the native side's texts, then the saved address.
    for (const [typed, want] of [["xyz", "not an address: xyz"], ["0x1234", "an address is 20 bytes"]]) {
      await page.fill("#contractIn", typed);
      await page.click("#contractBtn");
      await page.waitForFunction(() => document.getElementById("dlg").open);
      assert.deepEqual([await text(page, "#dTitle"), await text(page, "#dText")], ["Can't save the address", want]);
      await page.click("#dClose");
    }
    const contract = "0x" + "Be".repeat(20);
    await page.fill("#contractIn", " " + contract + " ");
    await page.click("#contractBtn");
    await page.waitForFunction(() => document.getElementById("hState").textContent === "on chain");
    assert.equal(await text(page, "#hRiver"), contract.toLowerCase().slice(0, 10) + "…" + contract.toLowerCase().slice(-8));
    assert.equal(await page.isVisible("#deployBox"), true, "nothing signed yet: the box stays");
    assert.equal(await page.inputValue("#contractIn"), contract.toLowerCase());

    // The session closed on the native side: genesis' error in a message.
    await page.evaluate(() => window.ostrelHost.invoke("lock"));
    await page.click("#showGenesis");
    await page.waitForFunction(() => document.getElementById("dlg").open);
    assert.deepEqual([await text(page, "#dTitle"), await text(page, "#dText")], ["Can't make the deploy QR", "the vault is locked"]);
  }, { clock: true });
});

// A vault with a contract, so that the Send page's review can sign.
function prepareSigning(home) {
  makeVault(home, { password: "signing password 1", label: "Signer" });
  run(home, [
    { cmd: "unlock", args: { password: "signing password 1" } },
    { cmd: "set_contract", args: { address: addr(9) } },
  ]);
}

// Holds every `sign` answer until `release()`.
async function holdSign(page, host) {
  const waiting = [];
  await page.route(host.origin + "/ipc", async (route) => {
    const body = JSON.parse(route.request().postData() || "{}");
    if (body.cmd !== "sign") return route.continue();
    await new Promise((r) => waiting.push(r));
    return route.continue();
  });
  return {
    count: () => waiting.length,
    release: () => { while (waiting.length) waiting.shift()(); },
  };
}

async function openReview(page, to, amount) {
  await page.click('.side [data-page="send"]');
  await page.fill("#tTo", to);
  await page.fill("#tAmt", amount);
  await page.click('[data-p="send"] [data-review="transfer"]');
  await page.waitForFunction(() => document.getElementById("dlg").open && !document.getElementById("dOk").hidden);
}

// The player shows these frames: the code on the canvas is the frame its
// counter names. (It moves on every 160 ms, so which frame it is on by the
// time it is read depends on how busy the machine is.)
async function playsFrames(page, frames) {
  const { text, info } = await readPlayer(page);
  const at = /^frame (\d+) of (\d+)$/.exec(info);
  assert.ok(at, "counter: " + info);
  assert.equal(Number(at[2]), frames.length);
  assert.equal(text, frames[Number(at[1]) - 1]);
}

test("review: the signed state, a late signature shown once the dialog is free, never over a newer review", async () => {
  await withHost(browser, prepareSigning, async (page, host) => {
    await unlockPage(page, host, "signing password 1");
    const signs = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc") && JSON.parse(r.postData() || "{}").cmd === "sign") signs.push(r);
    });

    // A failed step keeps the review; a second press signs; the error goes.
    let fail = true;
    await page.route(host.origin + "/ipc", async (route) => {
      const body = JSON.parse(route.request().postData() || "{}");
      if (body.cmd === "sign" && fail) {
        fail = false;
        return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, value: "could not save the vault file, nothing was signed: disk full" }) });
      }
      return route.continue();
    });
    await openReview(page, addr(1), "1");
    const reviewed = await dialog(page);
    assert.deepEqual([reviewed.ok, reviewed.close, reviewed.qr], ["Sign", "Cancel", false]);
    await page.click("#dOk");
    await page.waitForFunction(() => document.getElementById("dErr").textContent !== "");
    assert.equal(await text(page, "#dErr"), "could not save the vault file, nothing was signed: disk full");
    assert.equal(await page.isEnabled("#dOk"), true);
    const first = answerOf(page, "sign");
    await page.dblclick("#dOk");
    const signed = (await first).value;
    await page.waitForFunction(() => document.getElementById("dTitle").textContent === "Signed");
    const d = await dialog(page);
    assert.deepEqual([d.title, d.text, d.err, d.ok, d.close, d.qr], ["Signed", signed.description, "", null, "Done", true]);
    assert.equal(signs.length, 2, "a double press ran the step once");
    await playsFrames(page, signed.frames);
    await page.click("#dClose");
    await page.unroute(host.origin + "/ipc");

    // Closed with Escape while signing: the dialog comes back, signed.
    const held = await holdSign(page, host);
    await openReview(page, addr(2), "2");
    await page.click("#dOk");
    await page.waitForFunction(() => document.getElementById("dOk").disabled);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("dlg").open);
    const late = answerOf(page, "sign");
    held.release();
    const lateSigned = (await late).value;
    await page.waitForFunction(() => document.getElementById("dlg").open && document.getElementById("dTitle").textContent === "Signed");
    const back = await dialog(page);
    assert.deepEqual([back.text, back.ok, back.close, back.qr], [lateSigned.description, null, "Done", true]);
    await playsFrames(page, lateSigned.frames);
    await page.click("#dClose");

    // Closed while signing, then a newer review: the late signature waits
    // until that review closes, and never writes into it.
    await openReview(page, addr(3), "3");
    await page.click("#dOk");
    await page.waitForFunction(() => document.getElementById("dOk").disabled);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("dlg").open);
    await openReview(page, addr(4), "4");
    const newer = await dialog(page);
    const third = answerOf(page, "sign");
    held.release();
    const thirdSigned = (await third).value;
    await commandsSettled(page);
    assert.deepEqual(await dialog(page), newer, "the newer review is left as it was");
    assert.match(newer.text, /^Send /);
    await page.click("#dClose");
    await page.waitForFunction(() => document.getElementById("dlg").open && document.getElementById("dTitle").textContent === "Signed");
    assert.equal(await text(page, "#dText"), thirdSigned.description);
    await playsFrames(page, thirdSigned.frames);
    assert.equal(await text(page, "#dClose"), "Done");
    await page.click("#dClose");
    assert.equal(await dlgOpen(page), false);

    // Closed while signing, then locked. The window's native side answers
    // one command after the other, so the signature comes before the lock
    // and the records asked for after it come after the lock: the spent
    // signature's frames stay over the unlock screen for the companion.
    await page.unroute(host.origin + "/ipc");
    // Here the signature runs once the lock is on its way behind it.
    const sent = [];
    let queue = Promise.resolve();
    let lockSeen;
    const lockSent = new Promise((r) => { lockSeen = r; });
    await page.route(host.origin + "/ipc", (route) => {
      const cmd = JSON.parse(route.request().postData() || "{}").cmd;
      sent.push(cmd);
      if (cmd === "lock") lockSeen();
      const turn = queue.then(async () => {
        if (cmd === "sign") await lockSent;
        await route.fulfill({ response: await route.fetch() });
      });
      queue = turn.catch(() => {});
      return turn;
    });
    await openReview(page, addr(5), "5");
    const lastSign = answerOf(page, "sign");
    await page.click("#dOk");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("dlg").open);
    await page.click("#lockBtn");
    const spent = (await lastSign).value;
    await visible(page, "v-unlock");
    await commandsSettled(page);
    assert.deepEqual(sent.slice(-3), ["sign", "lock", "records"]);
    assert.deepEqual(await dialog(page), {
      open: true, title: "Signed", text: spent.description, note: "Show this to the companion. It plays in a loop until it has every frame.", err: "", ok: null, close: "Done", qr: true,
    });
    assert.deepEqual(await page.evaluate(() => curFrames), spent.frames);
    // The lock stopped the player on the frame that its counter names.
    const still = await readPlayer(page);
    await page.clock.runFor(500);
    assert.deepEqual(await readPlayer(page), still);
    assert.equal(still.text, spent.frames[+/^frame (\d+) of /.exec(still.info)[1] - 1]);
    await shot(page, "signed-over-lock");
    await page.click("#dClose");
  }, { clock: true });
});

test("speed: the player's interval over 100 frames of the 98-frame deploy payload, and one frame's drawing", async () => {
  await withHost(browser, (home) => { makeVault(home, { password: "speed password 1" }); }, async (page, host) => {
    await unlockPage(page, host, "speed password 1");
    await page.evaluate(() => {
      window.__steps = [];
      new MutationObserver(() => window.__steps.push(performance.now()))
        .observe(document.getElementById("qrInfo"), { childList: true, characterData: true, subtree: true });
    });
    await page.fill("#dGuard", addr(3));
    await page.fill("#dCold", addr(4));
    const answered = answerOf(page, "genesis");
    await page.click("#showGenesis");
    const frames = (await answered).value.frames;
    assert.equal(frames.length, 98);
    await page.waitForFunction(() => window.__steps.length >= 101, null, { timeout: 60000 });
    const player = await page.evaluate(() => {
      const t = window.__steps.slice(0, 101);
      const d = t.slice(1).map((x, i) => x - t[i]);
      return { intervals: d.length, mean_ms: d.reduce((a, b) => a + b, 0) / d.length, max_ms: Math.max(...d), min_ms: Math.min(...d) };
    });
    await page.click("#dClose");
    // Measured outside the player, on a canvas of the player's size.
    const draw = await page.evaluate((f) => {
      const c = document.createElement("canvas");
      c.width = c.height = 420;
      const times = f.map((fr) => { const t0 = performance.now(); drawQrOn(c, fr); return performance.now() - t0; });
      return { frames: times.length, mean_ms: times.reduce((a, b) => a + b, 0) / times.length, max_ms: Math.max(...times) };
    }, frames);
    report("speed-player", { player, draw_one_frame: draw });
  });
});

test("speed: render and the records' redraw with a full vault", async () => {
  const h = (i) => "0x" + i.toString(16).padStart(40, "0");
  const prepare = (home) => {
    makeVault(home, { password: "full password 1", label: "Full" });
    const reqs = [{ cmd: "unlock", args: { password: "full password 1" } }, { cmd: "set_contract", args: { address: addr(9) } }];
    for (let i = 0; i < 100; i++) reqs.push({ cmd: "contact_save", args: { name: "Contact <" + i + ">", address: h(0x100000 + i) } });
    for (let i = 0; i < 40; i++) {
      reqs.push({ cmd: "sign", args: { action: { kind: "set_allowance", agent: h(0x200000 + i), token: NATIVE, daily_cap: "1000000", total_cap: "9000000", expiry: 2000000000, recipient: addr(0) } } });
    }
    for (let i = 0; i < 20; i++) reqs.push({ cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: h(0x100000 + i), amount: String(1234567 + i) } } });
    run(home, reqs);
  };
  await withHost(browser, prepare, async (page, host) => {
    await unlockPage(page, host, "full password 1");
    const rec = await page.evaluate(() => [REC.agents.length, REC.contacts.length, REC.history.length]);
    assert.deepEqual(rec.slice(0, 2), [40, 100]);
    const redraw = await page.evaluate(() => {
      const time = (fn) => {
        const t = [];
        for (let i = 0; i < 41; i++) { const t0 = performance.now(); fn(); t.push(performance.now() - t0); }
        // The first call also compiles; the others are the steady redraw.
        const warm = t.slice(1);
        return { first_ms: t[0], mean_ms: warm.reduce((a, b) => a + b, 0) / warm.length, max_ms: Math.max(...warm) };
      };
      const lists = () => {
        for (const f of [window.drawAgents, window.drawActivity, window.drawContacts, window.drawSummary, window.drawCheckup]) if (typeof f === "function") f();
      };
      return { render: time(render), records_redraw: time(lists) };
    });
    report("speed-render", { agents: rec[0], contacts: rec[1], history: rec[2], ...redraw });
  });
});
