// The one dialog (messages, review and signing, the QR player).

let curFrames = [];
let qrTimer = null;
// The OK step of the opening on show. Each opening moves the "opening" mark,
// so a step or a save writes only into the opening that started it.
let dlgStep = null;
// Signed results whose opening was closed or replaced before they arrived;
// each is shown, in the signed state, as soon as the dialog is free.
const lateSigned = [];

const QR_ALNUM = /^[0-9A-Z $%*+\-./:]*$/;

function errText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

function drawQrOn(canvas, text) {
  const t = String(text);
  const q = qrcode(0, "M");
  q.addData(t, QR_ALNUM.test(t) ? "Alphanumeric" : "Byte");
  q.make();
  const n = q.getModuleCount();
  const w = canvas.width;
  const cell = Math.floor(w / (n + 8));
  const off = Math.floor((w - cell * n) / 2);
  const ctx = canvas.getContext("2d");
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, w, canvas.height);
  ctx.fillStyle = "#0e1d3c";
  ctx.beginPath();
  for (let r = 0; r < n; r++) {
    for (let k = 0; k < n; k++) {
      if (q.isDark(r, k)) ctx.rect(off + k * cell, off + r * cell, cell, cell);
    }
  }
  ctx.fill();
}

function drawQr(text) {
  drawQrOn($("qr"), text);
}

function stopQr() {
  if (qrTimer !== null) clearInterval(qrTimer);
  qrTimer = null;
}

function playFrames(frames) {
  stopQr();
  const list = Array.from(frames || [], String);
  curFrames = list;
  if (!list.length) return;
  let i = 0;
  const step = () => {
    drawQr(list[i]);
    $("qrInfo").textContent = "frame " + (i + 1) + " of " + list.length;
    i = (i + 1) % list.length;
  };
  step();
  if (list.length >= 2) qrTimer = setInterval(step, 160);
  $("qrBox").hidden = false;
}

// Lock, once the session has closed: signed results still waiting for the
// dialog go (the steps started before it are dropped by the session mark).
// The player, which the lock has stopped on the frame it shows, keeps its
// frames: a dialog left open over the unlock screen can still hand them to
// the companion.
function lockDlg() {
  lateSigned.length = 0;
}

// A new session: the dialog closes and nothing of its last opening is left
// to show, copy or save, so a later vault never sees an earlier one's frames.
function resetDlg() {
  stopQr();
  moveMark("opening");
  dlgStep = null;
  curFrames = [];
  lateSigned.length = 0;
  if ($("dlg").open) $("dlg").close();
  for (const id of ["dTitle", "dText", "dNote", "dWarn", "dErr", "qrInfo"]) $(id).textContent = "";
  $("dWarn").hidden = true;
  $("qrBox").hidden = true;
  const c = $("qr");
  c.getContext("2d").clearRect(0, 0, c.width, c.height);
}

function openDlg({ title, text, note = "", warn = "", ok, onOk, frames } = {}) {
  moveMark("opening");
  $("dTitle").textContent = title == null ? "" : String(title);
  $("dText").textContent = text == null ? "" : String(text);
  $("dNote").textContent = note == null ? "" : String(note);
  $("dErr").textContent = "";
  $("dWarn").textContent = warn == null ? "" : String(warn);
  $("dWarn").hidden = !warn;
  $("qrBox").hidden = true;
  stopQr();
  const okBtn = $("dOk");
  okBtn.hidden = !ok;
  if (ok) okBtn.textContent = ok;
  okBtn.disabled = false;
  $("dClose").textContent = ok ? "Cancel" : "Close";
  dlgStep = ok ? { run: onOk, text: $("dText").textContent } : null;
  if (frames && frames.length) playFrames(frames);
  const d = $("dlg");
  if (!d.open) d.showModal();
}

function alertDlg(title, text) {
  return openDlg({ title, text: errText(text) });
}

function showSignedHere(r) {
  $("dTitle").textContent = "Signed";
  $("dWarn").hidden = true;
  if (r.text) $("dText").textContent = r.text;
  $("dNote").textContent = r.note;
  $("dErr").textContent = "";
  $("dOk").hidden = true;
  $("dClose").textContent = "Done";
  dlgStep = null;
  playFrames(r.frames);
}

function showLateSigned() {
  const r = lateSigned.shift();
  if (!r) return;
  openDlg({ title: "Signed", text: r.text || r.reviewed, note: r.note, frames: r.frames });
  $("dClose").textContent = "Done";
}

// The OK step gets the step that the press started: its commands go through
// `ask`, so a lock while it runs drops it, and the lock gives "Sign" back to
// a review that stays open over the unlock screen.
$("dOk").addEventListener("click", async () => {
  const review = dlgStep;
  const btn = $("dOk");
  if (!review || btn.disabled || typeof review.run !== "function") return;
  $("dErr").textContent = "";
  const step = startStep();
  step.busy(btn);
  let res;
  try {
    res = await review.run(step);
  } catch (e) {
    if (!step.holds()) return;
    if (step.holds("opening")) $("dErr").textContent = errText(e);
    step.free();
    return;
  }
  if (!step.holds()) return;
  step.free();
  const r = {
    frames: res && Array.isArray(res.frames) ? res.frames : [],
    text: res && res.text ? String(res.text) : "",
    note: res && res.note ? String(res.note) : "",
    reviewed: review.text,
  };
  if (step.holds("opening") && $("dlg").open) {
    showSignedHere(r);
  } else {
    // Closed while signing, or a newer opening is showing: the frames must
    // still reach the companion, so show them when the dialog is free.
    lateSigned.push(r);
    if (!$("dlg").open) showLateSigned();
  }
});

$("dClose").addEventListener("click", () => {
  stopQr();
  $("dlg").close();
});

$("dlg").addEventListener("close", () => {
  // The close event comes a moment after close(); a new opening may already
  // be showing by then, and its player must keep running.
  if ($("dlg").open) return;
  stopQr();
  if (lateSigned.length) setTimeout(() => { if (!$("dlg").open) showLateSigned(); }, 0);
});

// The frames go to the clipboard quietly: the button keeps its label.
$("copyFrames").addEventListener("click", () => {
  const clip = navigator.clipboard;
  if (!curFrames.length || !clip || typeof clip.writeText !== "function") return;
  try {
    Promise.resolve(clip.writeText(curFrames.join("\n"))).catch(() => {});
  } catch (e) {
    // A refused write is not reported.
  }
});

$("saveFrames").addEventListener("click", async () => {
  const frames = curFrames.slice();
  if (!frames.length) return;
  const step = startStep();
  const label = S && S.label ? S.label : "river";
  try {
    const p = await ask(step, "save_frames", { name: label + "-" + Date.now(), framesOut: frames });
    if (step.holds("opening")) $("dNote").textContent = "Saved to " + p + ". Paste its contents into the companion.";
  } catch (e) {
    if (step.holds("opening")) $("dErr").textContent = errText(e);
  }
});
