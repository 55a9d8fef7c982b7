// Unlock, lock and the idle lock.

const IDLE_MS = 5 * 60 * 1000;
let idle = null;

function restartIdle() {
  clearTimeout(idle);
  idle = null;
  if (S) idle = setTimeout(lock, IDLE_MS);
}

async function lock() {
  try {
    await invoke("lock");
  } catch (e) {
    return;
  }
  S = null;
  clearShares();
  show("unlock");
}


$("unlockForm").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  $("unlockErr").textContent = "";
  const btn = ev.submitter || $("unlockForm").querySelector("button");
  btn.disabled = true;
  btn.textContent = "Unlocking…";
  try {
    const s = await invoke("unlock", { password: $("uPw").value });
    $("uPw").value = "";
    enterApp(s);
  } catch (e) {
    $("unlockErr").textContent = String(e);
  } finally {
    btn.disabled = false;
    btn.textContent = "Unlock";
  }
});
$("lockBtn").addEventListener("click", () => lock());

for (const type of ["mousemove", "keydown", "click"]) window.addEventListener(type, restartIdle);
