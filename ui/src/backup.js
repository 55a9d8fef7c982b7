// The Backup page: the three shares or the 24 words after the password, the
// print sheets, and marking the shares stored. The shares and words live in
// the page only while they are shown.

let SHARES = null;

// Drops every share and word from the page. An answer asked for before this
// no longer belongs to the view on show.
function dropShares() {
  moveMark("backup");
  SHARES = null;
  $("backupOut").replaceChildren();
  $("printArea").replaceChildren();
  $("sharesActs").hidden = true;
}

// Leaving the page or locking: the shares and words go, and so does a
// password still standing in the field after a failed try.
function clearShares() {
  dropShares();
  $("bPw").value = "";
}

function drawShares(list) {
  const blocks = list.map((s, i) => `<div class="share"><b>Share ${i + 1} of 3</b><br>${esc(s)}</div>`).join("");
  $("backupOut").innerHTML = `<div class="shares">${blocks}</div>` +
    `<p class="small muted">Write each share on its own paper, or print one sheet per share on a printer connected to this computer. Don't save the sheets as a PDF. Any two restore the vault.</p>`;
  $("sharesActs").hidden = false;
}

// Shares or words that come after "Hide", after the page was left or after a
// lock are dropped: they appear only in the view that asked for them.
$("sharesBtn").addEventListener("click", async () => {
  $("backupErr").textContent = "";
  const step = startStep();
  let list;
  try {
    list = await ask(step, "backup_shares", { password: $("bPw").value });
  } catch (e) {
    $("backupErr").textContent = String(e);
    return;
  }
  if (!step.holds("backup")) return;
  $("bPw").value = "";
  SHARES = list;
  drawShares(list);
});

$("wordsBtn").addEventListener("click", async () => {
  $("backupErr").textContent = "";
  const step = startStep();
  let words;
  try {
    words = await ask(step, "reveal_words", { password: $("bPw").value });
  } catch (e) {
    $("backupErr").textContent = String(e);
    return;
  }
  if (!step.holds("backup")) return;
  $("bPw").value = "";
  $("backupOut").innerHTML = `<ol class="words">${words.split(" ").map((w) => `<li>${esc(w)}</li>`).join("")}</ol>`;
});

$("hideBackup").addEventListener("click", () => dropShares());

// One sheet per share: heading, meta line, the 25 tokens, how to restore,
// and a line for where it is kept. Nothing else goes on paper.
function shareSheets(shares, date) {
  const fp = esc(S.fingerprint);
  return shares.map((s, i) => `<section class="sheet"><h1>Backup share ${i + 1} of 3</h1>` +
    `<div class="smeta">Ostrel River · ${esc(S.label)} · identity <span class="fp">${fp}</span> · ${esc(S.chain_name)} · printed ${esc(date)}</div>` +
    `<ol>${s.split(" ").map((w) => `<li>${esc(w)}</li>`).join("")}</ol>` +
    `<div class="how"><b>Any two of the three shares restore this vault.</b> One share alone reveals nothing. In Ostrel River choose Restore from backup, then Two backup shares, and type the words of two sheets. After restoring, check that the identity fingerprint is <span class="fp">${fp}</span>.</div>` +
    `<div class="where">Kept at: ${"_".repeat(38)}</div></section>`).join("");
}

$("printBtn").addEventListener("click", async () => {
  if (!SHARES || !S) return;
  const date = new Date().toLocaleDateString(undefined, { dateStyle: "long" });
  $("printArea").innerHTML = shareSheets(SHARES, date);
  const step = startStep();
  try {
    if (T && /mac/i.test(navigator.platform || "")) await ask(step, "print_page");
    else window.print();
  } catch (e) {
    $("backupErr").textContent = "Printing isn't available here (" + (e && e.message ? e.message : String(e)) + "). Write the shares down instead.";
  }
});

$("storedBtn").addEventListener("click", async () => {
  const step = startStep();
  let s;
  try {
    s = await ask(step, "backup_done");
  } catch (e) {
    $("backupErr").textContent = String(e);
    return;
  }
  S = s;
  render();
  dropShares();
  step.alert("Backup marked as stored", "The Checkup page will show this date. Keep the three shares in three different places.");
});
