// First-run screens: welcome, create, confirm, restore and setup.

let checkIdx = [];

async function newSeed() {
  const phrase = await ask(startStep(), "new_seed");
  const list = $("words");
  list.replaceChildren();
  for (const w of String(phrase).split(" ")) {
    const li = document.createElement("li");
    li.textContent = w;
    list.appendChild(li);
  }
}

// The fresh phrase is shown only on the create screen and its check; any
// other screen drops it from the page.
function dropWords() {
  $("words").replaceChildren();
}

// Typed recovery material lives only as long as the first run: entering the
// app forgets the restore areas, the share fields and the check fields.
function clearFirstRun() {
  dropWords();
  $("checks").replaceChildren();
  checkIdx = [];
  for (const id of ["rWords", "rS1", "rS2"]) $(id).value = "";
}

function pickCheckPositions() {
  const pool = [];
  for (let i = 0; i < 24; i++) pool.push(i);
  const chosen = [];
  const r = new Uint32Array(1);
  for (let n = 0; n < 3; n++) {
    crypto.getRandomValues(r);
    const at = Math.floor((r[0] / 4294967296) * pool.length);
    chosen.push(pool.splice(at, 1)[0]);
  }
  return chosen.sort((a, b) => a - b);
}

$("toConfirm").addEventListener("click", () => {
  checkIdx = pickCheckPositions();
  const box = $("checks");
  box.replaceChildren();
  for (const i of checkIdx) {
    const label = document.createElement("label");
    label.append("Word " + (i + 1));
    const input = document.createElement("input");
    input.type = "text";
    input.dataset.ci = String(i);
    input.autocomplete = "off";
    input.spellcheck = false;
    input.setAttribute("autocapitalize", "off");
    label.appendChild(input);
    box.appendChild(label);
  }
  $("checkErr").textContent = "";
  show("confirm");
});

$("checkBtn").addEventListener("click", async () => {
  $("checkErr").textContent = "";
  const answers = [...$("checks").querySelectorAll("[data-ci]")].map((el) => [Number(el.dataset.ci), el.value]);
  try {
    const ok = await ask(startStep(), "check_words", { answers });
    if (ok === true) {
      dropWords();
      show("setup");
    } else {
      $("checkErr").textContent = "One of the words doesn't match. Check your paper.";
    }
  } catch (e) {
    $("checkErr").textContent = errText(e);
  }
});

for (const tab of document.querySelectorAll("[data-rtab]")) {
  tab.addEventListener("click", () => {
    for (const t of document.querySelectorAll("[data-rtab]")) t.classList.toggle("on", t === tab);
    for (const p of document.querySelectorAll("[data-rpane]")) p.hidden = p.dataset.rpane !== tab.dataset.rtab;
  });
}

$("restoreBtn").addEventListener("click", async () => {
  $("restoreErr").textContent = "";
  const byWords = !$("rWords").closest("[data-rpane]").hidden;
  const step = startStep();
  try {
    const fp = byWords
      ? await ask(step, "restore_words", { words: $("rWords").value })
      : await ask(step, "restore_shares", { a: $("rS1").value, b: $("rS2").value });
    for (const id of ["rWords", "rS1", "rS2"]) $(id).value = "";
    const note = $("restoredFp");
    // The fingerprint in a span of its own: the note's spans never wrap, so it
    // is not broken at a hyphen.
    const print = document.createElement("span");
    print.textContent = fp;
    note.replaceChildren("Restored vault, identity fingerprint ", print,
      ". Check it matches your old vault (the companion shows it too) before you continue.");
    note.hidden = false;
    show("setup");
  } catch (e) {
    $("restoreErr").textContent = errText(e);
  }
});

$("setupBtn").addEventListener("click", async () => {
  const btn = $("setupBtn");
  $("setupErr").textContent = "";
  if ($("sPw").value !== $("sPw2").value) {
    $("setupErr").textContent = "The passwords don't match.";
    return;
  }
  btn.disabled = true;
  btn.textContent = "Sealing… (this takes a few seconds)";
  const chosen = document.querySelector('#v-setup input[name="mode"]:checked');
  const chainId = Number($("sChain").value) || 4663;
  try {
    const s = await ask(startStep(), "create", {
      password: $("sPw").value,
      duress: $("sDuress").value === "" ? null : $("sDuress").value,
      mode: chosen ? Number(chosen.value) : 0,
      label: $("sLabel").value,
      chainId,
    });
    for (const id of ["sPw", "sPw2", "sDuress"]) $(id).value = "";
    enterApp(s);
  } catch (e) {
    $("setupErr").textContent = errText(e);
  } finally {
    btn.disabled = false;
    btn.textContent = "Create the vault";
  }
});
