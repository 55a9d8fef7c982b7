// The app frame: enterApp, render, records and the Overview page.

function render() {
  if (!S) return;
  $("hLabel").textContent = S.label;
  $("hChain").textContent = S.chain_name;
}

async function loadRecords() {
  try {
    REC = await invoke("records");
  } catch (e) {
    return;
  }
}

function page(name) {
  for (const sec of document.querySelectorAll("[data-p]")) sec.hidden = sec.dataset.p !== name;
  for (const b of document.querySelectorAll(".nav[data-page]")) b.classList.toggle("on", b.dataset.page === name);
}

function enterApp(s) {
  S = s;
  render();
  show("app");
  loadRecords();
  restartIdle();
}
