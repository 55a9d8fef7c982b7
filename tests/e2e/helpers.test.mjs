// The shared display helpers, run in the page itself (preview mode, whose
// sample network lists USDG with 6 decimals and ETH with 18). They are pure
// functions with no button of their own, so a table of cases calls them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";
import { join } from "node:path";
import { BUILD, launchBrowser } from "./fixtures.mjs";

let browser, page;
before(async () => {
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(pathToFileURL(join(BUILD, "ui/index.html")).href + "?app");
  await page.waitForFunction(() => S && REC.contacts.length === 2);
});
after(async () => { await browser.close(); });

const USDG = "0xe5f7fa7ab2c2b2c2f14c3e0b8e8b0f9b1d1a2c3d";
const ETH = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";

test("token amounts: exact, grouped, at most six fraction digits cut, bad texts shown raw", async () => {
  const cases = [
    ["human", ["1500000", 6], "1.5"],
    ["human", ["1234567890100000000000", 18], "1,234.567890"],
    ["human", ["1234567890123456789012", 18], "1,234.567890"],
    ["human", ["10000001", 7], "1.000000"],
    ["human", ["123456700000000000", 18], "0.123456"],
    ["human", ["340282366920938463463374607431768211455", 18], "340,282,366,920,938,463,463.374607"],
    ["human", ["1000000", 0], "1,000,000"],
    ["human", ["0", 18], "0"],
    ["human", ["12abc", 6], "12abc"],
    ["human", ["-5", 6], "-5"],
    ["human", ["1e21", 6], "1e21"],
    ["fmt", [null, USDG], "—"],
    ["fmt", [undefined, USDG], "—"],
    ["fmt", ["", USDG], "—"],
    ["fmt", ["0", USDG], "0 USDG"],
    ["fmt", ["2500000", USDG.toUpperCase().replace("0X", "0x")], "2.5 USDG"],
    ["fmt", ["1000000", "0x" + "9".repeat(40)], "1,000,000 units"],
    ["fmt", ["<b>1</b>", ETH], "<b>1</b> ETH"],
  ];
  const got = await page.evaluate((cs) => cs.map(([f, args]) => window[f](...args)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
});

test("texts: esc, short, isAddr, isZero, line, shortText, when, the word tables", async () => {
  const got = await page.evaluate(() => ({
    esc: [esc(`<a href="x">'&'</a>`), esc(0), esc(null), esc(undefined)],
    short: [short("0x" + "ab".repeat(20)), short("123456789012"), short("1234567890123"), short(undefined), short(""),
      short("0x1234567890abcdef", 8, 6)],
    isAddr: [isAddr("  0x" + "aB".repeat(20) + " "), isAddr("0X" + "a".repeat(40)), isAddr("0x" + "a".repeat(39)),
      isAddr("0x" + "a".repeat(41)), isAddr("0x" + "g".repeat(40))],
    isZero: [isZero("0x"), isZero("0x0"), isZero("0x" + "0".repeat(40)), isZero(""), isZero(null), isZero("0x01")],
    line: [line("Send", "Send 1 USDG to Bob"), line("Allowance", "Let agent <x> spend"), line("Send", "send <b>")],
    shortText: [
      shortText("Send 1 ETH to 0xa11ce00000000000000000000000000000000001 and 0x" + "7".repeat(40) + " on Robinhood Chain"),
      shortText("Send 1 ETH to x on BNB Chain"), shortText("Send 1 ETH to x on Base"), shortText(null)],
    when: [when(0), when(null), when("x"), typeof when(1767225600)],
    words: [STATUS.signed, STATUS.used, STATUS.revoking, KIND[7], MODE_NAMES.join(","), kindWord(0), kindWord(9), kindWord(4)],
  }));
  assert.deepEqual(got.esc, ["&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;", "0", "", ""]);
  assert.deepEqual(got.short, ["0xabab…abab", "123456789012", "123456…0123", "", "", "0x123456…abcdef"]);
  assert.deepEqual(got.isAddr, [true, false, false, false, false]);
  assert.deepEqual(got.isZero, [false, true, true, true, true, false]);
  assert.deepEqual(got.line, ["<b>Send</b> 1 USDG to Bob", "<b>Allowance</b> Let agent &lt;x&gt; spend", "<b>Send</b> &lt;b&gt;"]);
  assert.deepEqual(got.shortText, ["Send 1 ETH to Alice and 0x7777…7777", "Send 1 ETH to x", "Send 1 ETH to x on Base", ""]);
  assert.deepEqual(got.when.slice(0, 3), ["", "", ""]);
  assert.equal(got.when[3], "string");
  assert.deepEqual(got.words, ["signed, not on chain yet", "allowance used up", "revoke signed", "Rotate", "Fast,Strict,NIST", "Action", "Action", "Guardian"]);
});
