// The app frame: enterApp, render, records, page switching and the Overview.

const MODE_TEXT = ["Fast · hash chain", "Strict · one-time signatures", "NIST · ML-DSA-65 on chain"];

const CHAIN_STATE = {
  true: { dot: "y", text: "on chain" },
  false: { dot: "x", text: "failed on chain" },
  none: { dot: "", text: "not seen on chain yet" },
};

function chainState(ok) {
  return ok === true ? CHAIN_STATE.true : ok === false ? CHAIN_STATE.false : CHAIN_STATE.none;
}

const usNumber = (n) => Number(n).toLocaleString("en-US");

// The words for what waits for the chain, or "" when nothing does.
function waitingPhrase(pending) {
  if (!pending) return "";
  if (pending === "rotate") return "your key rotation";
  // Only a plain number after "mode:" names a mode; "mode:" alone or any
  // other word is some other switch.
  const num = String(pending).slice(5);
  const name = /^\d+$/.test(num) ? MODE_NAMES[Number(num)] : undefined;
  return "your switch to " + (name ? name.toLowerCase() : "another") + " mode";
}

// Left and total approvals for the vault's mode; left is null without a limit.
function approvals(s) {
  const left = s.mode === 0 ? s.chain_left : s.mode === 1 ? s.keys_left : null;
  const total = s.mode === 0 ? s.chain_len : s.keys_total;
  return { left: left === undefined ? null : left, total };
}

function render() {
  if (!S) return;
  const s = S;
  $("hLabel").textContent = s.label;
  $("hFp").textContent = s.fingerprint;

  const river = s.river || "";
  const hr = $("hRiver");
  hr.textContent = river ? short(river, 10, 8) : "Not on chain yet";
  hr.title = river;
  hr.classList.toggle("none", !river);
  $("hActs").hidden = !river;
  $("hChain").textContent = s.chain_name || "Robinhood Chain";

  if (CHAINS.length) fillAssets();

  $("hMode").textContent = MODE_TEXT[s.mode] !== undefined && Number.isInteger(s.mode) ? MODE_TEXT[s.mode] : "mode " + s.mode;
  $("hEpoch").textContent = String(s.epoch);
  $("hNonce").textContent = usNumber(s.nonce);

  const { left, total: rawTotal } = approvals(s);
  const total = rawTotal || 0;
  $("hLeft").textContent = left === null ? "No limit" : usNumber(left);
  const bar = $("hBar");
  bar.hidden = left === null || total === 0;
  if (!bar.hidden) {
    bar.firstElementChild.style.width = Math.min(100, (left / total) * 100) + "%";
    bar.classList.toggle("low", left <= Math.ceil(total / 10));
  }
  const unit = s.mode === 0 ? "chain links" : "one-time keys";
  $("hLeftOf").textContent = left === null ? "ML-DSA-65 signs every action"
    : total !== 0 ? "of " + usNumber(total) + " " + unit + ", then rotate" : unit;

  const st = $("hState");
  if (s.pending) { st.textContent = "waiting for the chain"; st.className = "st signed"; }
  else if (river) { st.textContent = "on chain"; st.className = "st active"; }
  else { st.textContent = "not deployed"; st.className = "st "; }

  drawReceive();

  $("deployBox").hidden = !!river && s.nonce > 0;
  $("contractIn").value = river;

  const modeNow = $("modeNow");
  if (modeNow) {
    const name = MODE_NAMES[s.mode] !== undefined && Number.isInteger(s.mode) ? MODE_NAMES[s.mode] : String(s.mode);
    modeNow.textContent = "Now: " + name + ". Switching signs one action in the current mode.";
  }
  const modeTo = $("modeTo");
  if (modeTo && modeTo.value === String(s.mode)) modeTo.value = s.mode === 0 ? "1" : "0";

  const waiting = waitingPhrase(s.pending);

  // The low note counts with the real total (no fallback to 0).
  const low = left !== null && rawTotal > 0 && left <= Math.ceil(rawTotal / 10) && !s.pending;
  $("lowNote").hidden = !low;
  if (low) {
    $("lowText").textContent = left === 0
      ? "No approvals left in " + (MODE_NAMES[s.mode] || String(s.mode)).toLowerCase() + " mode. Rotate keys to sign again."
      : "Only " + left + " of " + rawTotal + " approvals left before the keys must be rotated. Rotating takes one approval, so do it now.";
  }

  $("v1Note").hidden = !s.v1;
  const filePanel = $("filePanel");
  if (filePanel) filePanel.hidden = !s.v1;

  const backupWhen = $("backupWhen");
  if (backupWhen) backupWhen.textContent = s.backup_at ? "Shares last marked stored " + when(s.backup_at) + "." : "";

  drawCheckup();

  const note = $("pendingNote");
  note.hidden = !waiting;
  note.textContent = waiting ? "Waiting for the chain to confirm " + waiting +
    ". Once the companion has put it on chain, scan its status QR on the Sync page. Until then the vault signs nothing else." : "";
}

// Records that come after a lock belong to the vault that was closed: `ask`
// drops them, and whoever waits here waits for good.
async function loadRecords() {
  let r;
  try {
    r = await ask(startStep(), "records");
  } catch (e) {
    return;
  }
  REC = r;
  drawAgents();
  drawActivity();
  drawContacts();
  drawSummary();
  drawCheckup();
}

function drawSummary() {
  const agents = Array.isArray(REC.agents) ? REC.agents : [];
  const history = Array.isArray(REC.history) ? REC.history : [];
  const live = agents.filter((a) => a.status === "active").length;
  $("hAgents").textContent = String(live);
  $("hAgentsSub").textContent = agents.length === 0 ? "none yet"
    : agents.length + " in this vault · " + (live > 0 ? "capped by the contract" : "none spending now");

  const recent = history.slice(0, 4);
  $("hRecent").innerHTML = recent.length === 0 ? '<li class="none">Nothing signed yet.</li>'
    : recent.map((h) => {
      const cs = chainState(h.ok);
      return '<li><span class="n">#' + esc(h.nonce) + '</span><span class="t">' + line(kindWord(h.kind), shortText(h.text)) +
        '</span><span class="d' + (cs.dot ? " " + cs.dot : "") + '" title="' + esc(cs.text) + '"></span></li>';
    }).join("");

  const g = history.find((h) => h.kind === 4);
  $("hGuard").innerHTML = g
    ? esc(shortText(g.text)) + '<span class="sub">Action #' + esc(g.nonce) + " · " + esc(chainState(g.ok).text) + "</span>"
    : "No guardian change in this vault's activity." +
      "<span class=\"sub\">A guardian named when the vault was deployed doesn't show here. It can only move funds to your cold address and cancel agents.</span>";
}

function page(p) {
  for (const b of document.querySelectorAll("[data-page]")) b.classList.toggle("on", b.dataset.page === p);
  for (const sec of document.querySelectorAll("[data-p]")) sec.hidden = sec.dataset.p !== p;
  if (p !== "sync") stopCam();
  if (p !== "backup") clearShares();
  const main = document.querySelector("#v-app main");
  if (main) main.scrollTop = 0;
}

function enterApp(s) {
  // The dialog, open or closed, still holds what was shown before.
  resetDlg();
  S = s;
  show("app");
  clearFirstRun();
  render();
  loadRecords();
  page("home");
  restartIdle();
}

$("hCopy").addEventListener("click", (ev) => copy(S ? S.river : "", ev.currentTarget));
// The low-approvals note's button does what Settings' "Sign a rotation" does.
$("lowBtn").addEventListener("click", () => rotateKeys());

$("showGenesis").addEventListener("click", async () => {
  const guard = $("dGuard").value.trim();
  const cold = $("dCold").value.trim();
  if ((guard && !isAddr(guard)) || (cold && !isAddr(cold))) {
    alertDlg("Check the addresses", "The guardian and the cold address must be empty or 0x addresses (40 hex characters).");
    return;
  }
  if (!guard !== !cold) {
    alertDlg("Check the addresses", "Fill in both the guardian and the cold address, or leave both empty.");
    return;
  }
  // The deploy QR opens only if nothing else opened the dialog meanwhile.
  const step = startStep();
  let g;
  try {
    g = await ask(step, "genesis", { guardian: guard || null, evacuateTo: cold || null });
  } catch (e) {
    step.alert("Can't make the deploy QR", e);
    return;
  }
  if (!step.holds("opening")) return;
  const frames = Array.isArray(g.frames) ? g.frames : [];
  openDlg({
    title: "Deploy QR",
    text: "Identity " + S.fingerprint,
    note: "Signed with ML-DSA-65 and SLH-DSA-128s" + (guard ? ", naming your guardian and cold address" : "") +
      ". Let the companion scan until it says it has every frame (" + frames.length + ").",
    frames,
  });
});

$("contractBtn").addEventListener("click", async () => {
  const step = startStep();
  let s;
  try {
    s = await ask(step, "set_contract", { address: $("contractIn").value.trim() });
  } catch (e) {
    step.alert("Can't save the address", e);
    return;
  }
  S = s;
  render();
});
