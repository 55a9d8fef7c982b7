// The Checkup page: what the vault can tell about itself from its own
// summary and records, each finding fine, to fix or for information.

// Set by the offline proof; lasts for the life of the page.
let PROVED = false;

const YEAR = 365 * 86400;
const grouped = (n) => Number(n).toLocaleString("en-US");
const plural = (n, word) => n + " " + word + (n === 1 ? "" : "s");

function openPage(p) {
  return () => page(p);
}

// The findings, in their fixed order: { cls, title, detail, label, act }.
function checks() {
  const out = [];
  const add = (cls, title, detail, label, act) => out.push({ cls, title, detail, label, act });
  const now = Date.now() / 1000;
  const hist = REC.history || [];
  const agents = REC.agents || [];

  if (!S.river) add("warn", "Not on chain yet", "Deploy the vault contract before you send funds to it.", "Deploy", openPage("home"));
  else add("ok", "On chain", "Contract " + short(S.river, 8, 6) + " on " + S.chain_name + ".");

  if (S.pending) add("warn", "Waiting for the chain", "The vault signs nothing else until a status from the companion shows the last change took effect.", "Open Sync", openPage("sync"));

  let left = null, total = 0;
  if (S.mode === 0) { left = S.chain_left; total = S.chain_len || 0; }
  else if (S.mode === 1) { left = S.keys_left; total = S.keys_total || 0; }
  if (left === null || left === undefined) {
    add("ok", "No approval limit", "NIST mode: your ML-DSA-65 key signs every action, so there is nothing to rotate.");
  } else if (total && left <= Math.ceil(total / 10)) {
    add("warn", "Only " + left + " approvals left", "Of " + total + ". Rotating takes one approval, so rotate now.", "Rotate keys", () => rotateKeys());
  } else if (total && left <= total / 4) {
    add("info", left + " of " + total + " approvals left", "Plan a key rotation before it runs out. It takes one approval.");
  } else {
    add("ok", grouped(left) + " of " + grouped(total) + " approvals left", "Rotate keys when this runs low.");
  }

  if (S.mode === 0) {
    add("info", "Fast mode", "Hash chain with commit and reveal, the cheapest. Strict and NIST mode make the contract check a post-quantum signature on every action.", "Compare modes", () => {
      page("settings");
      bringIntoView($("modeTo"), "center");
    });
  } else if (S.mode === 1) {
    add("ok", "Strict mode", "The contract checks a one-time hash-based signature on every action.");
  } else {
    add("ok", "NIST mode", "The contract checks your ML-DSA-65 signature (FIPS 204) on every action.");
  }

  if (S.backup_at && now - S.backup_at > YEAR) {
    add("info", "Backup checked over a year ago", "Shares marked stored " + when(S.backup_at) + ". Check they are still where you left them.", "Backup", openPage("backup"));
  } else if (S.backup_at) {
    add("ok", "Backup shares stored", "Marked stored " + when(S.backup_at) + ".");
  } else {
    const made = S.created ? " (" + new Date(S.created * 1000).toLocaleDateString(undefined, { dateStyle: "medium" }) + ")" : "";
    add("info", "No backup shares yet", "You checked the 24 words when you made this vault" + made + ". Shares split them over three papers: any two restore it, one alone reveals nothing.", "Make shares", openPage("backup"));
  }

  const g = hist.find((h) => h.kind === 4);
  if (g && g.ok === true) {
    add("ok", "Guardian set", "In action #" + g.nonce + ". It can only move funds to your cold address and cancel agents.");
  } else if (g && (g.ok === null || g.ok === undefined)) {
    add("info", "Guardian change not seen on chain yet", "Action #" + g.nonce + ". Scan a status on the Sync page once the companion has relayed it.", "Open Sync", openPage("sync"));
  } else {
    add("info", "No guardian set from this app", "If you named one when you deployed, it is on chain already. A guardian can only move funds to your cold address.", "Guardian", openPage("guardian"));
  }

  const live = agents.filter((a) => a.status === "active" || a.status === "signed");
  const open = live.filter((a) => isZero(a.recipient) && a.expiry && (a.expiry - now) / 86400 > 90);
  for (const a of open) {
    const name = a.name || "Agent " + short(a.address);
    const days = Math.round((a.expiry - now) / 86400);
    const leftTotal = a.left_total != null ? a.left_total : a.total_cap;
    add("warn", name + " can pay anyone for " + days + " more days", "Up to " + fmt(a.daily_cap, a.token) + " a day, " + fmt(leftTotal, a.token) + " left in total. Limit it to one recipient, shorten it, or revoke it.", "Agents", openPage("agents"));
  }
  if (!live.length) add("ok", "No agent can spend", "Nothing leaves the vault without an approval from this computer.");
  else if (!open.length) add("ok", live.length + " agent" + (live.length === 1 ? "" : "s") + " with an allowance", "Each one is capped per day and in total by the contract.");

  const failed = hist.filter((h) => h.ok === false).length;
  if (failed) add("warn", plural(failed, "action") + " failed on chain", "See which in Activity. A failed action used an approval but changed nothing.", "Activity", openPage("activity"));

  const unseen = hist.filter((h) => (h.ok === null || h.ok === undefined) && h.at < now - 86400).length;
  if (unseen) add("info", plural(unseen, "action") + " not seen on chain for over a day", "Show the QR to the companion if you haven't, then scan its status.", "Open Sync", openPage("sync"));

  if (S.v1) add("warn", "Old vault file", "Made before v0.2.0: agents, activity and contacts aren't kept between sessions until you upgrade it.", "Upgrade", openPage("settings"));

  if (PROVED) add("ok", "Proved offline", "This session tried to reach the internet three ways and every try was blocked.");
  else add("info", "Prove it's offline", "Try to reach the internet three ways, right now, and see what stops each try.", "Run the test", () => $("offline").click());
  return out;
}

const CK_ICON = { ok: "✓", warn: "!", info: "i" };

function drawCheckup() {
  if (!S) return;
  const found = checks();
  const w = found.filter((f) => f.cls === "warn").length;
  const k = found.filter((f) => f.cls === "ok").length;
  const score = $("ckScore");
  score.textContent = w ? w + " to fix" : k + " of " + found.length + " fine";
  score.className = "st " + (w ? "signed" : "active");
  const badge = $("ckBadge");
  badge.textContent = String(w);
  badge.hidden = !w;
  const list = $("ckList");
  list.innerHTML = found.map((f, i) => `<li class="${f.cls}"><span class="ic">${CK_ICON[f.cls]}</span>` +
    `<div><b>${esc(f.title)}</b><span class="d">${esc(f.detail)}</span></div>` +
    (f.label ? `<button class="btn" type="button" data-ck="${i}">${esc(f.label)}</button>` : `<span></span>`) + `</li>`).join("");
  for (const b of list.querySelectorAll("[data-ck]")) b.addEventListener("click", () => found[+b.dataset.ck].act());
}
