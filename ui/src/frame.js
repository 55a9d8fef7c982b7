// The app frame: enterApp, render, records and the Overview page.

function render() {
  if (!S) return;
  $("hLabel").textContent = S.label;
  $("hChain").textContent = S.chain_name;
  $("backupWhen").textContent = S.backup_at ? "Shares last marked stored " + when(S.backup_at) + "." : "";
  drawCheckup();
}

async function loadRecords() {
  try {
    REC = await invoke("records");
  } catch (e) {
    return;
  }
  drawAgents();
  drawActivity();
  drawCheckup();
}

function page(name) {
  for (const sec of document.querySelectorAll("[data-p]")) sec.hidden = sec.dataset.p !== name;
  for (const b of document.querySelectorAll(".nav[data-page]")) b.classList.toggle("on", b.dataset.page === name);
  if (name !== "backup") clearShares();
}

function enterApp(s) {
  S = s;
  render();
  show("app");
  loadRecords();
  restartIdle();
}
