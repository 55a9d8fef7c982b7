// Display and input helpers shared by every page.
// All but `copy` and `bringIntoView` are pure: they read only their arguments
// and S, REC, CHAINS.

const MODE_NAMES = ["Fast", "Strict", "NIST"];

const STATUS = {
  signed: "signed, not on chain yet",
  active: "active",
  used: "allowance used up",
  expired: "expired",
  revoking: "revoke signed",
  revoked: "revoked",
  failed: "failed on chain",
};

const KIND = ["", "Send", "Allowance", "Revoke", "Guardian", "Mode", "Relayer", "Rotate"];

// The word for a history record's kind number; "Action" for anything unknown.
function kindWord(k) {
  return (Number.isInteger(k) && k >= 0 && k < KIND.length && KIND[k]) || "Action";
}

// A status word as shown; an unknown word shows as itself.
function statusWord(st) {
  return Object.prototype.hasOwnProperty.call(STATUS, st) ? STATUS[st] : String(st == null ? "" : st);
}

const ESC = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(x) {
  if (x === null || x === undefined) return "";
  return String(x).replace(/[&<>"']/g, (c) => ESC[c]);
}

function short(a, h = 6, t = 4) {
  if (a === null || a === undefined || a === "") return "";
  const s = String(a);
  return s.length > h + t + 2 ? s.slice(0, h) + "\u2026" + s.slice(s.length - t) : s;
}

function isZero(a) {
  if (a === null || a === undefined || a === "") return true;
  return /^0x0+$/.test(String(a));
}

function isAddr(s) {
  return typeof s === "string" && /^0x[0-9a-fA-F]{40}$/.test(s.trim());
}

// Groups the digits of a non-negative integer text with commas ("en-US").
function groupDigits(digits) {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

function sameAddr(a, b) {
  return typeof a === "string" && typeof b === "string" && a.toLowerCase() === b.toLowerCase();
}

function assetOf(token) {
  const net = S ? chainOf(S.chain_id) : undefined;
  const found = net && Array.isArray(net.assets) ? net.assets.find((x) => sameAddr(x.address, token)) : undefined;
  return found || { symbol: "units", address: token, decimals: 0 };
}

// A raw amount (decimal text of the token's smallest units) in whole units,
// exact: amounts reach 39 digits, far past what a double holds. A text that is
// not plain digits comes back unchanged, so a bad record never stops a redraw.
function human(raw, decimals) {
  const text = raw === null || raw === undefined ? "" : String(raw);
  if (!/^\d+$/.test(text)) return text;
  const dec = Number.isInteger(decimals) && decimals >= 0 && decimals <= 255 ? decimals : 0;
  const v = BigInt(text);
  const d = 10n ** BigInt(dec);
  const whole = groupDigits((v / d).toString());
  if (dec === 0) return whole;
  const frac = (v % d).toString().padStart(dec, "0").replace(/0+$/, "").slice(0, 6);
  return frac ? whole + "." + frac : whole;
}

function fmt(raw, token) {
  if (raw === null || raw === undefined || raw === "") return "\u2014";
  const a = assetOf(token);
  return human(raw, a.decimals) + " " + a.symbol;
}

// One formatter for every date shown: making one per call costs about as
// much as drawing a whole list row.
let whenFormat = null;

function when(t) {
  const n = Number(t);
  if (!t || !Number.isFinite(n)) return "";
  const d = new Date(n * 1000);
  if (isNaN(d.getTime())) return "";
  if (!whenFormat) whenFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
  return whenFormat.format(d);
}

function nameOf(address) {
  const list = REC && Array.isArray(REC.contacts) ? REC.contacts : [];
  const c = list.find((x) => sameAddr(x.address, address));
  return c ? c.name : "";
}

// Markup of one action in a short list: the kind word in bold, then the text.
function line(kind, text) {
  const k = String(kind == null ? "" : kind);
  const t = String(text == null ? "" : text);
  if (t.toLowerCase().startsWith(k.toLowerCase() + " ")) return "<b>" + esc(k) + "</b>" + esc(t.slice(k.length));
  return "<b>" + esc(k) + "</b> " + esc(t);
}

// An action text made short: addresses become contact names or short forms,
// and a closing " on … Chain" goes.
function shortText(text) {
  let t = text === null || text === undefined ? "" : String(text);
  t = t.replace(/0x[0-9a-fA-F]{40}/g, (a) => nameOf(a) || short(a));
  const m = /^([\s\S]*) on [A-Z][A-Za-z0-9_ ]* Chain$/.exec(t);
  return m ? m[1] : t;
}

// Copies a text and says on the button whether it worked. The button's own
// label is kept aside the first time, so a press during "Copied" never makes
// "Copied" its label.
const COPY_LABELS = new WeakMap();
const COPY_TIMERS = new WeakMap();

function copy(text, btn) {
  if (text === null || text === undefined || text === "") return;
  if (!COPY_LABELS.has(btn)) COPY_LABELS.set(btn, btn.textContent);
  const say = (label) => {
    clearTimeout(COPY_TIMERS.get(btn));
    btn.textContent = label;
    COPY_TIMERS.set(btn, setTimeout(() => {
      btn.textContent = COPY_LABELS.get(btn);
      COPY_LABELS.delete(btn);
    }, 1400));
  };
  const clip = navigator.clipboard;
  if (!clip || typeof clip.writeText !== "function") {
    say("Can't copy here");
    return;
  }
  let pending;
  try {
    pending = clip.writeText(String(text));
  } catch (e) {
    say("Can't copy here");
    return;
  }
  Promise.resolve(pending).then(() => say("Copied"), () => say("Copy failed"));
}

// Every scroll the page makes on its own goes through here: it glides,
// unless the person's system asks for less motion, and then it jumps.
function bringIntoView(el, block = "start") {
  const still = window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  el.scrollIntoView({ behavior: still ? "auto" : "smooth", block });
}
