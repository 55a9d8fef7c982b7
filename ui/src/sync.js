// The Sync page and the camera scanner.
//
// The page reads the companion's status frames from the camera (or from
// pasted text) and hands the set to `apply_frames`; joining and checking the
// frames is the native side's work.

const SCAN_MS = 120;
let stream = null;
let scanTimer = null;
let seen = freshSeen();
// Each camera start takes the next number; a start that finds the number
// moved on after one of its waits (a stop, or another click) ends there, so
// a permission prompt or a slow first picture can never leave a second
// camera or a scan timer running behind the page's back.
let camStart = 0;
let camStarting = false;

// A fresh collection: the map of index text to frame text, and the crc text
// of the frames being collected (none yet).
function freshSeen() {
  const m = new Map();
  m.crc = "";
  return m;
}

function stopTracks(s) {
  if (!s) return;
  for (const t of s.getTracks()) t.stop();
}

function stopCam() {
  camStart++;
  camStarting = false;
  clearInterval(scanTimer);
  scanTimer = null;
  stopTracks(stream);
  stream = null;
  const video = $("cam");
  if (video) video.srcObject = null;
  $("camBtn").textContent = "Start camera";
  $("scanProg").textContent = "Camera off";
}

async function startCam() {
  const mine = ++camStart;
  camStarting = true;
  $("syncErr").textContent = "";
  $("syncOk").textContent = "";
  let s;
  try {
    s = await navigator.mediaDevices.getUserMedia({ video: { facingMode: { ideal: "environment" } }, audio: false });
  } catch (e) {
    if (mine !== camStart) return;
    camStarting = false;
    $("syncErr").textContent = "No camera access. Paste the frames instead.";
    return;
  }
  // The page was left, the vault locked or the button pressed again while
  // the request waited: this camera must not live on.
  if (mine !== camStart) {
    stopTracks(s);
    return;
  }
  stream = s;
  const video = $("cam");
  const cv = $("camCv");
  const ctx = cv.getContext("2d", { willReadFrequently: true });
  video.srcObject = s;
  try {
    await video.play();
  } catch (e) {
    // Playback that never starts leaves the button on "Stop"; the person can
    // stop and try again.
  }
  if (mine !== camStart) return;
  camStarting = false;
  $("camBtn").textContent = "Stop";
  // Until the first frame is read, say that the camera is looking.
  $("scanProg").textContent = "Looking for frames…";
  seen = freshSeen();
  scanTimer = setInterval(() => scanStep(video, cv, ctx), SCAN_MS);
}

function scanStep(video, cv, ctx) {
  const w = video.videoWidth, h = video.videoHeight;
  if (!w) return;
  cv.width = w;
  cv.height = h;
  ctx.drawImage(video, 0, 0);
  const img = ctx.getImageData(0, 0, w, h);
  const code = jsQR(img.data, w, h);
  if (!code || typeof code.data !== "string" || !code.data.startsWith("OL1/")) return;
  takeFrame(code.data);
}

// One decoded frame text into the collection; a complete set goes to the
// native side once, with the camera already off.
function takeFrame(text) {
  const parts = text.split("/");
  const i = parts[1], n = parts[2], crc = parts[3];
  if (seen.crc && seen.crc !== crc) seen = freshSeen();
  seen.crc = crc;
  seen.set(i, text);
  $("scanProg").textContent = seen.size + " of " + n + " frames";
  if (seen.size === parseInt(n, 10)) {
    const frames = [...seen.values()];
    stopCam();
    applyFrames(frames);
  }
}

// Lock: the last collection, the recipient's name and the grouped address
// belong to the vault that was open, and a duress unlock must not show them
// (the lock empties the error and result lines of every page itself).
function clearActing() {
  seen = freshSeen();
  for (const id of ["tToName", "recvAddr"]) $(id).textContent = "";
}

async function applyFrames(frames) {
  $("syncErr").textContent = "";
  $("syncOk").textContent = "";
  // An answer that arrives once the vault locked belongs to the vault that
  // was closed: it must not become the summary again nor leave its sentence
  // for the next unlock (a duress one above all) to show.
  const step = startStep();
  let s;
  try {
    s = await ask(step, "apply_frames", { framesIn: frames });
  } catch (e) {
    $("syncErr").textContent = String(e);
    return;
  }
  S = s;
  render();
  await loadRecords();
  const live = REC.agents.filter((a) => a.status === "active").length;
  const onChain = REC.history.filter((h) => h.tx).length;
  const plural = (k) => (k === 1 ? "" : "s");
  $("syncOk").textContent = "In step with the chain: action #" + S.nonce + " is next, keys of generation " + S.epoch + ". " +
    onChain + " signed action" + plural(onChain) + " confirmed on chain, " + live + " agent" + plural(live) + " active.";
  $("frIn").value = "";
}

$("camBtn").addEventListener("click", () => {
  // A second click while a start waits cancels that start, as Stop does.
  if (stream || camStarting) {
    stopCam();
    return;
  }
  startCam();
});

$("frBtn").addEventListener("click", () => {
  // Unicode's white space, NEL included, and nothing else.
  const frames = $("frIn").value.split(/\p{White_Space}+/u).filter((p) => p.startsWith("OL1/"));
  applyFrames(frames);
});
