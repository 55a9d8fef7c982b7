// A vault with something on every page, for looking at: contacts (one with a
// name of the longest length a name may have), a signed transfer, agents in
// every status, all allowed to pay only that contact, executed actions and
// one that failed on chain. Its phrase is made of the longest words of the
// list. Beside it, the checks that the look test runs on every screen.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { BUILD, runCommands } from "./fixtures.mjs";
import { PASSWORD } from "./settings-support.mjs";

const RIVER = "0x" + "ab".repeat(20);
const NATIVE = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
const ZERO = "0x" + "0".repeat(40);
const addr = (d) => "0x" + d.repeat(40);
const agent = (n) => "0x" + n.toString(16).padStart(2, "0").repeat(20);

// 24 words of eight letters (the longest of the list), the last one chosen
// so that the checksum holds.
export const LONG_WORDS = "abstract consider document hospital mosquito purchase strategy announce daughter elevator indicate mushroom " +
  "resemble surround bachelor decrease exchange interest original scissors tortoise category accident shoulder";
// Forty characters, the most a contact's name may have.
export const LONG_NAME = "Landlord, Flat 3, for the rent and water";
export const STATUSES = ["signed", "revoking", "failed", "revoked", "used", "expired", "active"];

function statusFrames(status) {
  const r = spawnSync(join(BUILD, "tools/ostrel-testkit"), ["sync-status"], { input: JSON.stringify(status), encoding: "utf8" });
  if (r.status !== 0) throw new Error("ostrel-testkit sync-status failed: " + r.stderr);
  return r.stdout.trim().split("\n");
}

export function makeBusyVault(home) {
  const allowance = (a, days = 0) => ({ cmd: "sign", args: { action: {
    kind: "set_allowance", agent: agent(a), token: NATIVE, daily_cap: "100000000000000000", total_cap: "1000000000000000000",
    expiry: days ? Math.floor(Date.now() / 1000) + days * 86400 : 1900000000, recipient: addr("3") } } });
  const revoke = (a) => ({ cmd: "sign", args: { action: { kind: "revoke", agent: agent(a) } } });
  // Nonces 0 to 8 are on chain by the status below (6 failed); 9 and 10 are
  // signed after it.
  const reqs = [
    { cmd: "restore_words", args: { words: LONG_WORDS } },
    { cmd: "create", args: { password: PASSWORD, duress: null, mode: 0, label: "Household vault", chainId: 4663 } },
    { cmd: "set_contract", args: { address: RIVER } },
    { cmd: "contact_save", args: { name: "Alice", address: addr("1") } },
    { cmd: "contact_save", args: { name: LONG_NAME, address: addr("3") } },
    { cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: addr("1"), amount: "1500000000000000000" } } },
    allowance(0x11), allowance(0x12), allowance(0x13), allowance(0x14), revoke(0x14), allowance(0x15), allowance(0x16), revoke(0x16),
  ];
  const after = [
    allowance(0x17, 2),
    { cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: addr("3"), amount: "250000000000000000" } } },
    { cmd: "agent_name", args: { address: agent(0x11), name: "Groceries bot" } },
  ];
  const view = (a, extra) => ({ agent: agent(a), token: NATIVE, daily_cap: "100000000000000000", total_cap: "1000000000000000000",
    expiry: 1900000000, recipient: addr("3"), ...extra });
  const frames = statusFrames({
    river: RIVER, nonce: 9, chain_used: 9, next_leaf: 0, mode: 0, epoch: 0,
    executed: [{ nonce: 0, ok: true, tx: "0x" + "5e".repeat(32) }, { nonce: 6, ok: false, tx: "0x" + "fa".repeat(32) }],
    agents: [
      view(0x11, { left_today: "40000000000000000", left_total: "640000000000000000" }),
      view(0x12, { expiry: 1600000000, left_today: "0", left_total: "1" }),
      view(0x13, { left_today: "0", left_total: "0" }),
      { agent: agent(0x14), token: ZERO, left_today: "0", left_total: "0" },
      { agent: agent(0x15), token: ZERO, left_today: "0", left_total: "0" },
    ],
  });
  const answers = runCommands(home, [...reqs, { cmd: "apply_frames", args: { framesIn: frames } }, ...after]);
  for (const a of answers) if ("err" in a) throw new Error(a.err);
}

// Everything a person can click or type into.
const CONTROLS = "button, input, select, textarea, summary, a[href], [tabindex]";

// The controls seen under the offline pill while each scrolling area of the
// screen (the page area, a first-run pane) is scrolled from top to bottom in
// steps shorter than the pill is tall. A control counts when the browser's
// hit test finds it beneath the pill at a point of the pill's box, so that
// what a scrolling area clips away does not count.
export function controlsUnderPill(page) {
  return page.evaluate(async (controls) => {
    const pill = document.getElementById("offline");
    const box = pill.getBoundingClientRect();
    if (!box.width) return [];
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const name = (el) => el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + ' "' + (el.textContent || el.placeholder || el.name || "").trim().slice(0, 30) + '"';
    const seen = new Set();
    const probe = (where) => {
      for (const el of document.querySelectorAll(controls)) {
        if (el === pill || pill.contains(el)) continue;
        const r = el.getBoundingClientRect();
        const top = Math.max(r.top, box.top), bottom = Math.min(r.bottom, box.bottom);
        const left = Math.max(r.left, box.left), right = Math.min(r.right, box.right);
        if (bottom <= top || right <= left) continue;
        const ys = [top + 0.5, bottom - 0.5], xs = [left + 0.5, right - 0.5];
        for (let y = top + 3; y < bottom - 0.5; y += 3) ys.push(y);
        for (let x = left + 4; x < right - 0.5; x += 4) xs.push(x);
        hit: for (const y of ys) {
          for (const x of xs) {
            if (document.elementsFromPoint(x, y).some((e) => e === el || el.contains(e))) {
              seen.add(where + ": " + name(el));
              break hit;
            }
          }
        }
      }
    };
    const areas = [...document.querySelectorAll("main, .pane")].filter((a) => a.getClientRects().length && a.scrollHeight > a.clientHeight);
    probe("top");
    for (const area of areas) {
      const start = area.scrollTop;
      for (let y = 0; ; y += 20) {
        area.scrollTop = y;
        await frame();
        probe((area.id || area.className || area.tagName.toLowerCase()) + " at " + area.scrollTop);
        if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) break;
      }
      area.scrollTop = start;
      await frame();
    }
    return [...seen];
  }, CONTROLS);
}

// What keeps the open dialog from showing whole at once: the dialog or its
// description scrolling, a button outside the dialog or the window, the QR
// code not at its size.
export function dialogFaults(page) {
  return page.evaluate(() => {
    const d = document.getElementById("dlg");
    const out = [];
    for (const el of [d, d.querySelector(".dlg"), document.getElementById("dText")]) {
      if (el.scrollHeight > el.clientHeight + 1) out.push((el.id || el.className) + " scrolls: " + el.scrollHeight + " > " + el.clientHeight);
    }
    const box = d.getBoundingClientRect();
    for (const b of d.querySelectorAll("button")) {
      if (!b.getClientRects().length) continue;
      const r = b.getBoundingClientRect();
      if (r.top < box.top || r.bottom > Math.min(box.bottom, innerHeight)) out.push(b.id + " from " + r.top + " to " + r.bottom + " in " + box.top + " to " + box.bottom);
    }
    if (!document.getElementById("qrBox").hidden) {
      const q = document.getElementById("qr").getBoundingClientRect();
      if (Math.round(q.width) !== 340 || Math.round(q.height) !== 340) out.push("code " + q.width + " × " + q.height);
    }
    return out;
  });
}

// Each word of a word grid on one line beside its number, inside its cell,
// every row as tall as the others, and the grid inside the box that holds it.
export function wordGridFaults(page, selector) {
  return page.$$eval(selector + " li", (cells) => {
    const out = [];
    if (cells.length !== 24) out.push(cells.length + " cells");
    const holder = cells[0].parentElement.parentElement;
    const room = holder.getBoundingClientRect().right - parseFloat(getComputedStyle(holder).paddingRight) - parseFloat(getComputedStyle(holder).borderRightWidth);
    const right = cells[0].parentElement.getBoundingClientRect().right;
    if (right > room + 0.5) out.push("the grid reaches " + right + ", its room " + room);
    const heights = new Set();
    for (const li of cells) {
      heights.add(li.getBoundingClientRect().height);
      const cs = getComputedStyle(li);
      const inner = li.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
      const range = document.createRange();
      range.selectNodeContents(li);
      const lines = range.getClientRects();
      if (lines.length !== 1 || inner > lines[0].height * 1.5) out.push(li.textContent + " takes more than one line");
      const edge = li.getBoundingClientRect().right - parseFloat(cs.paddingRight) - parseFloat(cs.borderRightWidth);
      if (lines.length && lines[0].right > edge + 0.5) out.push(li.textContent + " sticks out of its cell");
    }
    if (heights.size !== 1) out.push("row heights " + [...heights].join(", "));
    return out;
  });
}

// How many lines the fingerprint in an element's text takes.
export function fingerprintLines(page, selector) {
  return page.$eval(selector, (el) => {
    const nodes = [];
    let text = "";
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) { nodes.push([n, text.length]); text += n.data; }
    const m = /[0-9A-F]{4}(-[0-9A-F]{4}){3}/.exec(text);
    if (!m) return "no fingerprint in " + JSON.stringify(text);
    const at = (i) => nodes.findLast(([, from]) => from <= i);
    const [first, from] = at(m.index);
    const [last, lastFrom] = at(m.index + m[0].length - 1);
    const range = document.createRange();
    range.setStart(first, m.index - from);
    range.setEnd(last, m.index + m[0].length - lastFrom);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  });
}

// Every part of an agent card's action line inside the card.
export function agentLineFaults(page) {
  return page.$$eval("#agentList .agent", (cards) => {
    const out = [];
    for (const card of cards) {
      const box = card.getBoundingClientRect();
      const status = card.querySelector(".st").className;
      for (const el of card.querySelectorAll(".acts, .acts *")) {
        const r = el.getBoundingClientRect();
        if (r.left < box.left || r.right > box.right) out.push(status + ": " + el.tagName + " from " + r.left + " to " + r.right + " in " + box.left + " to " + box.right);
      }
    }
    return out;
  });
}
