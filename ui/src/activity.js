// The Activity page: every signed action with the chain's verdict, and the
// CSV export, which the native side writes.

// The chain's verdict on one history entry: pill class and text.
function verdict(ok) {
  if (ok === true) return ["active", "on chain"];
  if (ok === false) return ["failed", "failed on chain"];
  return ["signed", "not seen on chain yet"];
}

function drawActivity() {
  $("activityV1").hidden = !REC.v1;
  const list = $("activity");
  const hist = REC.history || [];
  if (!hist.length) {
    list.innerHTML = `<li class="empty">Nothing signed yet.</li>`;
    return;
  }
  const rows = [];
  for (let i = 0; i < hist.length; i++) {
    const h = hist[i];
    const kind = kindWord(h.kind);
    const [cls, state] = verdict(h.ok);
    let row = `<li><span class="n">#${esc(h.nonce)}</span>` +
      `<div><b>${esc(kind)}</b> · ${esc(h.text)}</div>` +
      `<span class="st ${cls}">${state}</span>` +
      `<span class="when">Signed ${esc(when(h.at))} · ${esc(h.mode)} mode</span>`;
    if (h.tx) row += `<span class="tx">${esc(h.tx)} <button type="button" data-copy="${i}">Copy</button></span>`;
    rows.push(row + `</li>`);
  }
  list.innerHTML = rows.join("");
  for (const b of list.querySelectorAll("[data-copy]")) {
    b.addEventListener("click", () => {
      const h = REC.history[+b.dataset.copy];
      if (h) copy(h.tx, b);
    });
  }
}

$("csvBtn").addEventListener("click", async () => {
  const step = startStep();
  let path;
  try {
    path = await ask(step, "export_activity");
  } catch (e) {
    step.alert("Can't save the activity", e);
    return;
  }
  step.alert("Activity saved", "Saved to " + path + ". It lists each action, when it was signed, and its transaction once the chain has it. Nothing secret is in it.");
});
