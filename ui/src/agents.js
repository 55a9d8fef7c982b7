// The Agents page: the agents this vault knows, what each has left, the
// presets and the allowance form. Signing goes through review().

const PRESETS = {
  x402: { name: "API buyer", daily: "1", total: "10", days: 30, to: "" },
  sub: { name: "Subscription", daily: "10", total: "120", days: 365, to: "focus" },
  bot: { name: "Trading bot", daily: "50", total: "200", days: 7, to: "" },
};

const LIVE = new Set(["active", "signed", "used"]);

// A decimal text of base units as a whole number; anything else is none.
function wholeOf(v) {
  return typeof v === "string" && /^[0-9]+$/.test(v) ? BigInt(v) : null;
}

// Base units written back in whole units with every fraction digit kept, so
// that a cap read into the form and reviewed again is the same number.
function exactUnits(raw, decimals) {
  const v = wholeOf(raw);
  if (v === null) return "";
  const d = 10n ** BigInt(decimals);
  const frac = (v % d).toString().padStart(decimals, "0").replace(/0+$/, "");
  return (v / d).toString() + (frac ? "." + frac : "");
}

// The agent's card, as markup; every record text goes through esc.
function agentCard(a, i, nowMs) {
  const total = wholeOf(a.total_cap) ?? 0n;
  const left = a.left_total != null ? wholeOf(a.left_total) : null;
  let spent = null;
  if (left !== null && total > 0n) spent = Number(((total - left) * 1000n) / total) / 10;
  let days = null;
  if (a.expiry) days = Math.round((a.expiry * 1000 - nowMs) / 86400000) || 0;
  const live = LIVE.has(a.status);
  const only = isZero(a.recipient) ? "" : "Only to " + (nameOf(a.recipient) || short(a.recipient)) + " · ";
  let end = "";
  if (!live) end = "no longer able to spend";
  else if (days === null) end = "";
  else if (days < 0) end = "ended";
  else end = "ends in " + days + (days === 1 ? " day" : " days");
  const checked = a.synced ? " · checked " + when(a.synced) : " · scan a status in Sync to see what is left";
  const cell = (k, v) => `<div><span>${k}</span><b>${esc(v)}</b></div>`;
  let html = `<li class="agent"><div><div class="nm">${esc(a.name || "Agent " + short(a.address))}</div>` +
    `<div class="ad">${esc(a.address)}</div></div>` +
    `<span class="st ${esc(a.status)}">${esc(STATUS[a.status] || a.status)}</span>` +
    `<div class="lim">${cell("Per day", fmt(a.daily_cap, a.token))}` +
    cell("Left today", a.left_today != null ? fmt(a.left_today, a.token) : "—") +
    cell("Left in total", fmt(a.left_total != null ? a.left_total : a.total_cap, a.token)) + `</div>`;
  if (spent !== null && live) {
    // A lowered total waiting for the chain can leave more than the new
    // total: nothing of it counts as spent yet.
    const shown = Math.max(0, spent);
    html += `<div class="bar" title="${shown}% of the total allowance spent"><i data-w="${Math.min(shown, 100)}"></i></div>`;
  }
  html += `<div class="acts"><span>${esc(only + end + checked)}</span>`;
  if (live) html += `<span><button class="btn" type="button" data-edit="${i}">Change</button> <button class="btn" type="button" data-revoke="${i}">Revoke</button></span>`;
  return html + `</div></li>`;
}

function drawAgents() {
  $("agentsV1").hidden = !REC.v1;
  const list = $("agentList");
  const agents = REC.agents || [];
  if (!agents.length) {
    list.innerHTML = `<li class="empty">No agents yet. Pick a preset below, paste the agent's address from the companion, and sign.</li>`;
    return;
  }
  const now = Date.now();
  list.innerHTML = agents.map((a, i) => agentCard(a, i, now)).join("");
  for (const fill of list.querySelectorAll(".bar > i")) fill.style.width = fill.dataset.w + "%";
  for (const b of list.querySelectorAll("[data-edit]")) b.addEventListener("click", () => editAgent(+b.dataset.edit));
  for (const b of list.querySelectorAll("[data-revoke]")) {
    b.addEventListener("click", () => {
      const a = REC.agents[+b.dataset.revoke];
      if (a) review("revoke", { kind: "revoke", agent: a.address });
    });
  }
}

// Change: fills the allowance form from one agent; nothing is signed here.
function editAgent(i) {
  const a = REC.agents[i];
  if (!a) return;
  const dec = assetOf(a.token).decimals;
  $("aName").value = a.name || "";
  $("aAgent").value = a.address;
  $("aDaily").value = exactUnits(a.daily_cap, dec);
  $("aTotal").value = exactUnits(a.total_cap, dec);
  $("aTo").value = isZero(a.recipient) ? "" : a.recipient;
  const sel = $("aAsset");
  const token = String(a.token || "").toLowerCase();
  const opt = [...sel.options].find((o) => o.value !== "custom" && o.value.toLowerCase() === token);
  const custom = [...sel.options].find((o) => o.value === "custom");
  if (opt) {
    sel.value = opt.value;
    sel.dispatchEvent(new Event("change"));
  } else if (custom) {
    // A token the network table doesn't list: the caps above are in its
    // smallest units, so the custom token reads them back at 0 decimals.
    sel.value = "custom";
    $("aTok").value = a.token;
    $("aDec").value = "0";
    sel.dispatchEvent(new Event("change"));
  }
  bringIntoView($("allowPanel"));
}

// Marks the preset chip chosen; none with null.
function markPreset(chip) {
  for (const c of document.querySelectorAll("[data-preset]")) c.classList.toggle("on", c === chip);
}

function usePreset(chip) {
  const p = PRESETS[chip.dataset.preset];
  if (!p) return;
  markPreset(chip);
  const name = $("aName");
  const names = Object.values(PRESETS).map((x) => x.name);
  if (!name.value || names.includes(name.value)) name.value = p.name;
  $("aDaily").value = p.daily;
  $("aTotal").value = p.total;
  $("aDays").value = String(p.days);
  const sel = $("aAsset");
  if (sel.options.length) {
    sel.selectedIndex = 0;
    sel.dispatchEvent(new Event("change"));
  }
  if (p.to === "focus") {
    $("aTo").focus();
  } else {
    $("aTo").value = "";
    if (!$("aAgent").value) $("aAgent").focus();
  }
}

for (const chip of document.querySelectorAll("[data-preset]")) chip.addEventListener("click", () => usePreset(chip));
