// Unlock, lock and the idle lock.

const IDLE_MS = 5 * 60 * 1000;
let idle = null;

function restartIdle() {
  clearTimeout(idle);
  idle = null;
  if (S) idle = setTimeout(lock, IDLE_MS);
}

// Lists of the app's pages that the script fills from S and REC: those that
// are empty in the document as loaded. Lock empties them, so that a later
// unlock (a duress one above all) never shows the other vault's rows. The
// offline proof's rows say nothing about a vault and stay until its next run.
const DRAWN_LISTS = [...document.querySelectorAll("#v-app ol, #v-app ul, #v-app datalist, #v-app tbody")]
  .filter((el) => el.children.length === 0 && el.id !== "proofOut");

function clearApp() {
  lockDlg();
  // Every field goes back to what the page starts it with: its value in the
  // document as loaded, a select to its starting option.
  for (const el of document.querySelectorAll("#v-app input, #v-app textarea, #v-app select")) {
    if (el.type === "checkbox" || el.type === "radio") el.checked = el.defaultChecked;
    else if (el.tagName === "SELECT") {
      const d = [...el.options].findIndex((o) => o.defaultSelected);
      el.selectedIndex = d >= 0 ? d : el.options.length ? 0 : -1;
    } else if (el.type !== "button" && el.type !== "submit" && el.type !== "reset") el.value = el.defaultValue;
  }
  markPreset(null);
  // An error or result line under a form tells of what was done in the
  // closed session. (The offline proof's rows, also marked "ok", stay.)
  for (const el of document.querySelectorAll("#v-app p.error, #v-app p.ok")) el.textContent = "";
  for (const el of DRAWN_LISTS) el.replaceChildren();
  // Codes drawn on the pages (the vault address on Receive) go as well.
  for (const c of document.querySelectorAll("#v-app canvas")) c.getContext("2d").clearRect(0, 0, c.width, c.height);
  REC = { agents: [], history: [], contacts: [], v1: false };
  drawSummary();
}

// What a lock ends: the camera and its scan, the player's timer and the idle
// timer. Until the `lock` answer is in, the page is still the app and a click
// there can start any of them again, so the lock ends them both when it asks
// and once it has its answer.
function stopRunning() {
  clearTimeout(idle);
  idle = null;
  stopCam();
  stopQr();
}

async function lock() {
  const step = startStep();
  stopRunning();
  try {
    await ask(step, "lock");
  } catch (e) {
    return;
  }
  S = null;
  stopRunning();
  moveMark("session");
  clearShares();
  clearApp();
  clearActing();
  show("unlock");
}

$("unlockForm").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  $("unlockErr").textContent = "";
  const btn = ev.submitter || $("unlockForm").querySelector("button");
  btn.disabled = true;
  btn.textContent = "Unlocking…";
  try {
    const s = await ask(startStep(), "unlock", { password: $("uPw").value });
    $("uPw").value = "";
    enterApp(s);
  } catch (e) {
    $("unlockErr").textContent = errText(e);
  } finally {
    btn.disabled = false;
    btn.textContent = "Unlock";
  }
});
$("lockBtn").addEventListener("click", () => lock());

// A dialog left open over the unlock screen (the player's, above all) kept
// the password field out of reach; once it closes, the field takes the focus.
$("dlg").addEventListener("close", () => {
  if (!$("dlg").open && !$("v-unlock").hidden) $("uPw").focus();
});

for (const type of ["mousemove", "keydown", "click"]) window.addEventListener(type, restartIdle);
