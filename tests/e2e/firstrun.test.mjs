// The first run as a person goes through it: new words with their check, or a
// restore from the words or two shares, then the setup screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, runCommands, scratchHome, commandsSettled } from "./fixtures.mjs";
import { withHost, makeVault, run, visible, text, commandLog, shot } from "./getin-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// What the native side answers for a restore, run on a scratch HOME: the
// page must show exactly these texts.
function nativeAnswer(cmd, args) {
  const { home, cleanup } = scratchHome();
  try {
    const [a] = runCommands(home, [{ cmd, args }]);
    return a;
  } finally {
    cleanup();
  }
}

const ABANDON = (n) => Array(n).fill("abandon");

test("a whole first run by new words: the check, the setup errors, the vault", async () => {
  await withHost(browser, null, async (page, host) => {
    const sent = commandLog(page);
    await page.goto(host.url);
    await visible(page, "v-welcome");
    await shot(page, "welcome");

    // A failed restore first: its text must not outlive the first run.
    await page.click('#v-welcome [data-go="restore"]');
    await page.fill("#rWords", "abandon ability able");
    await page.click("#restoreBtn");
    await page.waitForFunction(() => document.getElementById("restoreErr").textContent !== "");
    await page.click('#v-restore [data-go="welcome"]');
    await page.click('#v-welcome [data-go="restore"]');
    assert.equal(await page.inputValue("#rWords"), "abandon ability able", "kept between first-run screens");
    await page.click('#v-restore [data-go="welcome"]');

    await page.click('#v-welcome [data-go="create"]');
    await visible(page, "v-create");
    await page.waitForFunction(() => document.querySelectorAll("#words li").length === 24);
    const words = await page.locator("#words li").allTextContents();
    assert.equal(words.length, 24);
    for (const w of words) assert.match(w, /^[a-z]+$/);
    await shot(page, "create");

    const fields = async () => page.locator("#checks [data-ci]").evaluateAll((els) =>
      els.map((e) => ({ ci: Number(e.dataset.ci), label: e.closest("label").textContent, value: e.value, ac: e.autocomplete, sp: e.spellcheck })));
    await page.click("#toConfirm");
    await visible(page, "v-confirm");
    let asked = await fields();
    assert.equal(asked.length, 3);
    assert.ok(asked[0].ci < asked[1].ci && asked[1].ci < asked[2].ci, "three different positions in order");
    for (const f of asked) {
      assert.equal(f.label, "Word " + (f.ci + 1));
      assert.deepEqual([f.value, f.ac, f.sp], ["", "off", false]);
    }
    // One wrong word: the page's own text, the fields keep what was typed.
    const inputs = page.locator("#checks [data-ci]");
    await inputs.nth(0).fill("notaword");
    await inputs.nth(1).fill(words[asked[1].ci]);
    await inputs.nth(2).fill(words[asked[2].ci]);
    await page.click("#checkBtn");
    await page.waitForFunction(() => document.getElementById("checkErr").textContent !== "");
    assert.equal(await text(page, "#checkErr"), "One of the words doesn't match. Check your paper.");
    assert.equal(await inputs.nth(0).inputValue(), "notaword");

    // Back to the same words; a new check draws fresh, empty fields.
    await page.click('#v-confirm [data-go="create"]');
    await visible(page, "v-create");
    assert.deepEqual(await page.locator("#words li").allTextContents(), words);
    await page.click("#toConfirm");
    asked = await fields();
    assert.deepEqual(asked.map((f) => f.value), ["", "", ""]);
    assert.equal(await text(page, "#checkErr"), "");
    // Spaces around and capitals pass.
    for (let i = 0; i < 3; i++) await inputs.nth(i).fill("  " + words[asked[i].ci].toUpperCase() + " ");
    await page.click("#checkBtn");
    await visible(page, "v-setup");
    assert.equal(await page.locator("#words li").count(), 0, "the words are gone from the page");
    assert.ok(!(await page.content()).includes(words.slice(0, 6).join("")), "no trace of the phrase");
    const check = sent.filter((c) => c.cmd === "check_words").at(-1);
    assert.deepEqual(check.args.answers, asked.map((f, i) => [f.ci, "  " + words[asked[i].ci].toUpperCase() + " "]));

    // Setup: the page's own check, then the native side's texts in their line.
    assert.equal(await page.inputValue("#sLabel"), "My vault");
    const cases = [
      ["long enough pw 1", "long enough pw 1 ", "", "The passwords don't match."],
      ["short", "short", "", "use a password of at least 10 characters"],
      ["long enough pw 1", "long enough pw 1", "tiny", "use a duress password of at least 10 characters"],
      ["long enough pw 1", "long enough pw 1", "long enough pw 1", "the duress password must be different from the real one"],
    ];
    await page.click("#v-setup details.duress summary");
    for (const [pw, pw2, duress, want] of cases) {
      const before = sent.filter((c) => c.cmd === "create").length;
      await page.fill("#sPw", pw);
      await page.fill("#sPw2", pw2);
      await page.fill("#sDuress", duress);
      await page.click("#setupBtn");
      await page.waitForFunction((w) => document.getElementById("setupErr").textContent === w, want);
      assert.equal(await page.textContent("#setupBtn"), "Create the vault");
      assert.equal(await page.isEnabled("#setupBtn"), true);
      assert.equal(await page.inputValue("#sPw"), pw, "fields keep their texts");
      assert.equal(sent.filter((c) => c.cmd === "create").length, before + (want === "The passwords don't match." ? 0 : 1), want);
    }
    await page.fill("#sLabel", "  Alpha <b>vault</b> & co  ");
    await page.fill("#sPw", "long enough pw 1");
    await page.fill("#sPw2", "long enough pw 1");
    await page.fill("#sDuress", "the duress one 2");
    await page.selectOption("#sChain", "8453");
    await page.check('#v-setup input[name="mode"][value="1"]');
    await shot(page, "setup");
    await page.click("#setupBtn");
    await page.waitForFunction(() => document.getElementById("setupBtn").disabled);
    assert.equal(await page.textContent("#setupBtn"), "Sealing… (this takes a few seconds)");
    await visible(page, "v-app");
    const create = sent.filter((c) => c.cmd === "create").at(-1);
    assert.deepEqual(create.args, { password: "long enough pw 1", duress: "the duress one 2", mode: 1, label: "  Alpha <b>vault</b> & co  ", chainId: 8453 });

    await page.waitForLoadState("networkidle");
    assert.equal(await text(page, "#hLabel"), "Alpha <b>vault</b> & co");
    assert.equal(await text(page, "#hChain"), "Base");
    assert.equal(await text(page, "#hMode"), "Strict · one-time signatures");
    assert.equal(await text(page, "#hLeft"), "1,024");
    assert.equal(await text(page, "#hLeftOf"), "of 1,024 one-time keys, then rotate");
    assert.equal(await text(page, "#hRiver"), "Not on chain yet");
    assert.equal(await text(page, "#hState"), "not deployed");
    assert.equal(await text(page, "#hRecent"), "Nothing signed yet.");
    assert.equal(await page.isVisible("#deployBox"), true);
    assert.equal(await page.isHidden("#hActs"), true);
    // Passwords and every piece of typed recovery material are gone.
    for (const id of ["sPw", "sPw2", "sDuress", "rWords", "rS1", "rS2"]) assert.equal(await page.inputValue("#" + id), "", id);
    assert.equal(await page.locator("#checks input").count(), 0);
    assert.equal(await page.inputValue("#sLabel"), "  Alpha <b>vault</b> & co  ", "the name field keeps its value");
    await shot(page, "overview-new");
  });
});

test("restore by words: each error of the phrase check in its line, then the fingerprint", async () => {
  const { home: other, cleanup } = scratchHome();
  let phrase, fp;
  try {
    [phrase] = run(other, [{ cmd: "new_seed" }]);
    [fp] = run(other, [{ cmd: "restore_words", args: { words: phrase } }]);
  } finally {
    cleanup();
  }
  const w = phrase.split(" ");
  const unknown = [...w.slice(0, 5), "qwertyx", ...w.slice(6)].join(" ");
  const typed = [
    ["", "seed words: mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"],
    [ABANDON(3).join(" "), "seed words: mnemonic has an invalid word count: 3. Word count must be 12, 15, 18, 21, or 24"],
    [unknown, "seed words: mnemonic contains an unknown word (word 5)"],
    [ABANDON(24).join(" "), "seed words: the mnemonic has an invalid checksum"],
    [[...ABANDON(11), "about"].join(" "), "a Ostrel seed is 24 words"],
  ];
  await withHost(browser, null, async (page, host) => {
    await page.goto(host.url);
    await visible(page, "v-welcome");
    await page.click('#v-welcome [data-go="restore"]');
    await visible(page, "v-restore");
    for (const [words, want] of typed) {
      assert.deepEqual(nativeAnswer("restore_words", { words }), { err: want });
      await page.fill("#rWords", words);
      await page.click("#restoreBtn");
      await page.waitForFunction((t) => document.getElementById("restoreErr").textContent === t, want);
      assert.equal(await page.inputValue("#rWords"), words, "the area keeps its text");
    }
    // Any white space and letter case: the native side reads it.
    await page.fill("#rWords", "  " + w.slice(0, 12).join("\n").toUpperCase() + "\t" + w.slice(12).join("   ") + "\n");
    await page.click("#restoreBtn");
    await visible(page, "v-setup");
    assert.equal(await text(page, "#restoredFp"),
      "Restored vault, identity fingerprint " + fp + ". Check it matches your old vault (the companion shows it too) before you continue.");
    assert.equal(await page.inputValue("#rWords"), "");
    // Start over, then a new vault: fresh words and no fingerprint.
    await page.click('#v-setup [data-go="welcome"]');
    await page.click('#v-welcome [data-go="create"]');
    await visible(page, "v-create");
    assert.equal(await page.isHidden("#restoredFp"), true);
    await page.waitForFunction(() => document.querySelectorAll("#words li").length === 24);
    // Leaving the create screen for another takes the words off the page.
    await page.click('#v-create [data-go="welcome"]');
    await visible(page, "v-welcome");
    assert.equal(await page.locator("#words li").count(), 0);
  });
});

test("restore by two shares: the shares tab is used, its errors shown, the vault's fingerprint found", async () => {
  const { home: other, cleanup } = scratchHome();
  let vault, shares;
  try {
    vault = makeVault(other, { password: "share source 1" });
    [shares] = run(other, [{ cmd: "unlock", args: { password: "share source 1" } }, { cmd: "backup_shares", args: { password: "share source 1" } }]).slice(1);
  } finally {
    cleanup();
  }
  assert.equal(shares.length, 3);
  const [s1, s2, s3] = shares;
  const tokens = s1.split(" ");
  const cases = [
    ["", s2],
    ["4 " + tokens.slice(1).join(" "), s2],
    [tokens.slice(0, 24).join(" "), s2],
    ["1 " + [...ABANDON(11), "about"].join(" "), s2],
    [s2, "  " + s1.replace(/^1/, "2")],
    [s1, s2.replace(/ \S+$/, " zzzzz")],
  ];
  await withHost(browser, null, async (page, host) => {
    const sent = commandLog(page);
    await page.goto(host.url);
    await visible(page, "v-welcome");
    await page.click('#v-welcome [data-go="restore"]');
    await page.fill("#rWords", "text left in the words tab");
    await page.click('[data-rtab="shares"]');
    assert.equal(await page.isHidden('[data-rpane="words"]'), true);
    assert.equal(await page.getAttribute('[data-rtab="shares"]', "class"), "tab on");
    assert.equal(await page.getAttribute('[data-rtab="words"]', "class"), "tab");
    const seen = new Set();
    for (const [a, b] of cases) {
      const want = nativeAnswer("restore_shares", { a, b });
      assert.ok("err" in want, JSON.stringify(want));
      seen.add(want.err.replace(/:.*/, ""));
      await page.fill("#rS1", a);
      await page.fill("#rS2", b);
      await page.click("#restoreBtn");
      await page.waitForFunction((t) => document.getElementById("restoreErr").textContent === t, want.err);
    }
    assert.deepEqual([...seen].sort(), ["a share has 24 words", "a share starts with its number 1, 2 or 3", "share words", "use two different shares"]);
    assert.ok(sent.every((c) => c.cmd !== "restore_words"), "the words tab is not used");
    await page.fill("#rS1", s3);
    await page.fill("#rS2", s1);
    await page.click("#restoreBtn");
    await visible(page, "v-setup");
    assert.match(await text(page, "#restoredFp"), new RegExp("identity fingerprint " + vault.summary.fingerprint + "\\."));
    for (const id of ["rWords", "rS1", "rS2"]) assert.equal(await page.inputValue("#" + id), "", id);
  });
});

test("the first-run screens hold no form: Enter submits nothing", async () => {
  await withHost(browser, null, async (page, host) => {
    const sent = commandLog(page);
    await page.goto(host.url);
    await visible(page, "v-welcome");
    await page.click('#v-welcome [data-go="restore"]');
    await page.fill("#rWords", "abandon");
    await page.press("#rWords", "Enter");
    await page.click('#v-restore [data-go="welcome"]');
    assert.equal(await page.locator("section.screen form").count(), 1, "only the unlock form");
    await commandsSettled(page);
    assert.ok(sent.every((c) => c.cmd !== "restore_words"));
  });
});
