"use strict";

// ---- Global state -------------------------------------------------------

const T = window.ostrelHost;
const invoke = T && typeof T.invoke === "function" ? T.invoke.bind(T) : previewInvoke;
let CHAINS = [];
let S = null;
let REC = { agents: [], history: [], contacts: [], v1: false };
const SCREENS = ["welcome", "create", "confirm", "restore", "setup", "unlock"];

const $ = (id) => document.getElementById(id);
const NATIVE = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
const ZERO = "0x" + "0".repeat(40);

const chainOf = (id) => CHAINS.find((c) => c.id === id);

// ---- Answers that come late ---------------------------------------------
//
// An answer of `invoke` arrives some time after the step that asked for it,
// and by then the page may have moved on: the vault locked (and perhaps
// another one unlocked), the dialog opened anew, or the Backup page's output
// hidden or left. Each of those moves its mark on. A step notes the marks
// when it starts; its answers reach it through `ask`, which drops them once
// the session has changed, and where an answer belongs to an opening of the
// dialog or to the Backup view, the continuation asks `holds` for that mark
// too before it writes there. A step whose command spends something (a
// signature) hands on what it got as soon as that answer is in, so that a
// reload it asks for next, dropped by a lock, cannot take it down too.
const MARKS = { session: 0, opening: 0, backup: 0 };

// Controls that a step keeps disabled while its commands run, with the step
// and the label to give back.
const BUSY = new Map();

function moveMark(name) {
  MARKS[name]++;
  // A step dropped with its session no longer owns its controls.
  for (const b of BUSY.values()) if (!b.step.holds()) b.step.free();
}

function startStep() {
  const at = { ...MARKS };
  const step = {
    // True while the session and each mark named are as the step found them.
    holds: (...names) => ["session", ...names].every((n) => MARKS[n] === at[n]),
    // A message box of the step's, unless the dialog was opened anew since
    // the step began: a newer opening is not covered by an older answer.
    alert(title, text) {
      if (step.holds("opening")) alertDlg(title, text);
    },
    // Disables a control (and gives it a busy label) until the step ends.
    busy(el, label) {
      BUSY.set(el, { step, label: label ? el.textContent : null });
      el.disabled = true;
      if (label) el.textContent = label;
    },
    // Gives back the controls that this step still holds.
    free() {
      for (const [el, b] of BUSY) {
        if (b.step !== step) continue;
        BUSY.delete(el);
        el.disabled = false;
        if (b.label !== null) el.textContent = b.label;
      }
    },
  };
  return step;
}

// `invoke` on behalf of a step: settles as `invoke` does while the step's
// session lasts; after that it never settles, so nothing of a closed vault
// reaches the page.
function ask(step, cmd, args) {
  return new Promise((resolve, reject) => {
    invoke(cmd, args).then(
      (v) => { if (step.holds()) resolve(v); },
      (e) => { if (step.holds()) reject(e); },
    );
  });
}

function show(name) {
  for (const key of SCREENS) $("v-" + key).hidden = key !== name;
  $("v-app").hidden = name !== "app";
  // The fresh words stay only while the create screen or its check shows.
  if (name !== "create" && name !== "confirm") dropWords();
  if (name === "unlock") setTimeout(() => $("uPw").focus(), 30);
}

async function go(name, keep) {
  if (name === "create" && !keep) {
    await newSeed();
    $("restoredFp").hidden = true;
  }
  show(name);
}

// ---- Boot ---------------------------------------------------------------

async function loadChains() {
  const step = startStep();
  try {
    const list = await ask(step, "chains");
    CHAINS = Array.isArray(list) ? list : [];
  } catch (e) {
    CHAINS = [];
  }
  const sel = $("sChain");
  sel.replaceChildren();
  for (const c of CHAINS) {
    const opt = document.createElement("option");
    opt.value = String(c.id);
    opt.textContent = c.id === 4663 ? c.name + " (live)" : c.name;
    if (c.id === 4663) opt.selected = true;
    sel.appendChild(opt);
  }
}

async function boot() {
  await loadChains();
  const step = startStep();
  let st;
  try {
    st = await ask(step, "status");
  } catch (e) {
    return;
  }
  if (st && st.unlocked) {
    let s;
    try {
      s = await ask(step, "session");
    } catch (e) {
      return;
    }
    enterApp(s);
    if (!T) previewPage();
    return;
  }
  show(st && st.exists ? "unlock" : "welcome");
}
