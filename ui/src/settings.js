// The Settings page and the offline proof.

// The product's web site, the one address the offline proof tries to reach.
// It lies under the reserved ".invalid" domain, which no resolver will ever
// answer: a proof run hands nothing to anyone, not even on a copy whose
// policy were broken, and the policy's own report is what tells a blocked try
// from one that merely found no server.
const SITE = "ostrel-river.invalid";
const SITE_ORIGIN = "https://" + SITE;
const PROOF_LIMIT_MS = 4000;
const PROOF_REPORT_WAIT_MS = 150;

// The proof in progress, or null: the pill, the Checkup and the panel's own
// button all lead here, and a second run would interleave its rows with the
// first and claim the first one's reports.
let proofRun = null;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function drawProof(rows) {
  const out = $("proofOut");
  out.replaceChildren();
  for (const r of rows) {
    const li = document.createElement("li");
    li.className = r.cls;
    const ic = document.createElement("span");
    ic.className = "ic";
    ic.textContent = r.icon;
    const body = document.createElement("div");
    const b = document.createElement("b");
    b.textContent = r.title;
    const t = document.createElement("span");
    t.className = "t";
    t.textContent = r.text;
    body.append(b, t);
    li.append(ic, body);
    out.appendChild(li);
  }
}

// One try: resolves true when it got through, false when it did not; only
// the first outcome counts.
function tryOnce(start) {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (through) => {
      if (settled) return;
      settled = true;
      resolve(through);
    };
    start(settle);
  });
}

const ATTEMPTS = [
  {
    title: "HTTP request",
    what: "a fetch() to " + SITE_ORIGIN,
    run: (stamp) => tryOnce((settle) => {
      fetch(SITE_ORIGIN + "/?proof=" + stamp, { cache: "no-store" }).then(() => settle(true), () => settle(false));
    }),
  },
  {
    title: "Image from another site",
    what: "an image from " + SITE_ORIGIN,
    run: (stamp) => tryOnce((settle) => {
      const img = new Image();
      img.onload = () => settle(true);
      img.onerror = () => settle(false);
      setTimeout(() => settle(false), PROOF_LIMIT_MS);
      img.src = SITE_ORIGIN + "/assets/mark-96.png?proof=" + stamp;
    }),
  },
  {
    title: "WebSocket",
    what: "a socket to wss://" + SITE,
    run: (stamp) => tryOnce((settle) => {
      let ws;
      try {
        ws = new WebSocket("wss://" + SITE + "/?proof=" + stamp);
      } catch (e) {
        settle(false);
        return;
      }
      ws.onopen = () => {
        settle(true);
        try { ws.close(); } catch (e) { /* already gone */ }
      };
      ws.onerror = () => settle(false);
      setTimeout(() => settle(false), PROOF_LIMIT_MS);
    }),
  },
];

async function proveOffline() {
  if (proofRun) return;
  const run = { rows: [], reports: [], allBlocked: true };
  proofRun = run;
  const add = (cls, icon, title, text) => {
    run.rows.push({ cls, icon, title, text });
    drawProof(run.rows);
  };
  const onReport = (e) => {
    run.reports.push({ uri: String(e.blockedURI || ""), rule: e.effectiveDirective || e.violatedDirective || "", used: false });
  };
  $("proofOut").replaceChildren();
  $("proofBtn").disabled = true;
  document.addEventListener("securitypolicyviolation", onReport);
  try {
    add("info", "i", "This computer", navigator.onLine
      ? "Connected to a network. A normal app could go online right now."
      : "Not connected to any network.");
    const stamp = Date.now();
    for (const a of ATTEMPTS) {
      const through = await a.run(stamp);
      await sleep(PROOF_REPORT_WAIT_MS);
      const report = run.reports.find((r) => !r.used && r.uri.includes(SITE));
      if (report) report.used = true;
      if (through) {
        run.allBlocked = false;
        add("bad", "!", a.title, "Tried " + a.what + " and it got through. This should never happen: please tell us.");
      } else if (report) {
        add("ok", "✓", a.title, "Tried " + a.what + ": blocked by the app's own security policy (" + report.rule + ").");
      } else {
        add("ok", "✓", a.title, "Tried " + a.what + ": it never left the app.");
      }
    }
  } finally {
    document.removeEventListener("securitypolicyviolation", onReport);
  }
  if (run.allBlocked) {
    add("ok", "✓", "Result: no way out", "Nothing outside this window can open a connection either: the app has no HTTP or shell plugin, and on disk it only writes its own sealed vault file, and the frame files and activity CSV you choose to save. Signed actions leave only as the QR codes or files you show.");
  } else {
    add("bad", "!", "Result: something got out", "Stop using this copy and tell us. Check the SHA-256 of what you installed.");
  }
  proofRun = null;
  $("proofBtn").disabled = false;
  PROVED = run.allBlocked;
  drawCheckup();
}

// The click of the `offline` pill; the Checkup's "Run the test" does the same.
function startProof() {
  if (!S) {
    openDlg({
      title: "No network permission",
      text: "This app can't reach the internet: its security policy only allows talking to itself, and it has no HTTP or shell plugin.",
      note: "Unlock the vault and open Settings → Prove it's offline to test it live. Or turn on airplane mode: everything still works.",
    });
    return;
  }
  page("settings");
  bringIntoView($("proofPanel"));
  proveOffline();
}

async function upgradeFile() {
  const err = $("fErr");
  const btn = $("fBtn");
  err.textContent = "";
  const duress = $("fDuress").value;
  if (duress === "" && !$("fNone").checked) {
    err.textContent = "Type the duress password, or tick the box if you never set one.";
    return;
  }
  // A lock while the file is re-sealed gives the button back; the answer
  // that comes after it is dropped.
  const step = startStep();
  step.busy(btn, "Re-sealing… (a few seconds)");
  try {
    let s;
    try {
      s = await ask(step, "upgrade_file", { password: $("fPw").value, duress: duress === "" ? null : duress });
    } catch (e) {
      err.textContent = String(e);
      return;
    }
    S = s;
    $("fPw").value = "";
    $("fDuress").value = "";
    $("fNone").checked = false;
    render();
    await loadRecords();
    step.alert("River file upgraded", "Agents, activity and the address book are kept from now on.");
  } finally {
    step.free();
  }
}

$("siteHolders").textContent = SITE + "/holders";
$("offline").addEventListener("click", startProof);
$("proofBtn").addEventListener("click", () => proveOffline());
$("fBtn").addEventListener("click", () => upgradeFile());
