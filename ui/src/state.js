"use strict";

// ---- Global state -------------------------------------------------------

const T = window.ostrelHost;
const invoke = T && typeof T.invoke === "function" ? T.invoke.bind(T) : previewInvoke;
let CHAINS = [];
let S = null;
let REC = { agents: [], history: [], contacts: [], v1: false };
const SCREENS = ["welcome", "create", "confirm", "restore", "setup", "unlock"];

const $ = (id) => document.getElementById(id);
const NATIVE = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
const ZERO = "0x" + "0".repeat(40);

const chainOf = (id) => CHAINS.find((c) => c.id === id);

function show(name) {
  for (const key of SCREENS) $("v-" + key).hidden = key !== name;
  $("v-app").hidden = name !== "app";
  // The fresh words stay only while the create screen or its check shows.
  if (name !== "create" && name !== "confirm") dropWords();
  if (name === "unlock") setTimeout(() => $("uPw").focus(), 30);
}

async function go(name, keep) {
  if (name === "create" && !keep) {
    await newSeed();
    $("restoredFp").hidden = true;
  }
  show(name);
}

// ---- Boot ---------------------------------------------------------------

async function loadChains() {
  try {
    const list = await invoke("chains");
    CHAINS = Array.isArray(list) ? list : [];
  } catch (e) {
    CHAINS = [];
  }
  const sel = $("sChain");
  sel.replaceChildren();
  for (const c of CHAINS) {
    const opt = document.createElement("option");
    opt.value = String(c.id);
    opt.textContent = c.id === 4663 ? c.name + " (live)" : c.name;
    if (c.id === 4663) opt.selected = true;
    sel.appendChild(opt);
  }
}

async function boot() {
  await loadChains();
  let st;
  try {
    st = await invoke("status");
  } catch (e) {
    return;
  }
  if (st && st.unlocked) {
    let s;
    try {
      s = await invoke("session");
    } catch (e) {
      return;
    }
    enterApp(s);
    if (!T) previewPage();
    return;
  }
  show(st && st.exists ? "unlock" : "welcome");
}
