// Action forms, review and signing; the Guardian page.
//
// Every action the vault signs is read from its form here, put into words by
// the native side and approved in the review dialog; nothing reaches `sign`
// any other way.

// ---- Input helpers ------------------------------------------------------

// The trimmed address of a field, or the message that names the field.
function need(id, label) {
  const v = $(id).value.trim();
  if (!isAddr(v)) throw label + " must be a 0x address (40 hex characters).";
  return v;
}

// A typed amount as a decimal string of base units. Text arithmetic only:
// amounts reach 39 digits, far beyond what a floating-point number holds.
function units(s, decimals = 6) {
  const text = String(s == null ? "" : s).trim().replace(/,/g, "");
  const m = /^([0-9]+)(?:\.([0-9]*))?$/.exec(text);
  if (!m || (m[2] || "").length > decimals) throw "Enter an amount like 12.50 (up to " + decimals + " decimals).";
  const digits = (m[1] + (m[2] || "").padEnd(decimals, "0")).replace(/^0+/, "");
  if (digits === "") throw "The amount must be more than 0.";
  return digits;
}

// The assets of the vault's network, in table order; none when the network
// table did not load or does not hold the vault's network.
function vaultAssets() {
  const net = S ? chainOf(S.chain_id) : null;
  return net && Array.isArray(net.assets) ? net.assets : [];
}

// The asset chosen in one selector: a table entry, or the typed custom token.
function asset(selId, tokId, decId) {
  const v = $(selId).value;
  if (v !== "custom") {
    const a = vaultAssets().find((x) => x.address === v);
    if (!a) throw "Pick an asset.";
    return a;
  }
  const address = $(tokId).value.trim();
  if (!isAddr(address)) throw "Token address must be a 0x address (40 hex characters).";
  const decimals = parseInt($(decId).value, 10);
  if (!(decimals >= 0 && decimals <= 36)) throw "Decimals: the token's own number, usually 6 or 18.";
  return { symbol: "tokens", address, decimals };
}

// Selectors that already react to a change of their choice.
const assetBound = new WeakSet();

// Refills every asset selector for the vault's network. A choice that the
// new list still offers is kept, "Another token…" included, so a redraw of
// the summary (after signing or a status scan) never swaps the asset under
// the person's hands; the custom fields keep their typed values anyway.
function fillAssets() {
  const assets = vaultAssets();
  for (const sel of document.querySelectorAll("select[data-assets]")) {
    const before = sel.value;
    sel.replaceChildren();
    for (const a of assets) {
      const opt = document.createElement("option");
      opt.value = a.address;
      opt.textContent = String(a.address).toLowerCase() === NATIVE.toLowerCase() ? a.symbol + " (network coin)" : a.symbol;
      sel.appendChild(opt);
    }
    const other = document.createElement("option");
    other.value = "custom";
    other.textContent = "Another token…";
    sel.appendChild(other);
    if (before && [...sel.options].some((o) => o.value === before)) sel.value = before;
    else sel.selectedIndex = 0;
    const box = $(sel.dataset.assets);
    if (!assetBound.has(sel)) {
      assetBound.add(sel);
      sel.addEventListener("change", () => {
        const b = $(sel.dataset.assets);
        if (b) b.hidden = sel.value !== "custom";
      });
    }
    if (box) box.hidden = sel.value !== "custom";
  }
  const note = $("chainNote");
  if (note && S) {
    note.textContent = "This vault lives on " + S.chain_name + ". Only its assets on " + S.chain_name +
      " can be sent; the same address on another network is not this vault.";
  }
}

// ---- Builders -------------------------------------------------------------

const BUILD = {
  transfer() {
    const a = asset("tAsset", "tTok", "tDec");
    const to = need("tTo", "To");
    const amount = units($("tAmt").value, a.decimals);
    return { kind: "transfer", token: a.address, to, amount };
  },
  allowance() {
    const typed = $("aDays").value;
    // A field of blanks or letters is no number and escapes the clamp: the
    // expiry then is no number either and `describe` refuses it.
    const days = typed === "" ? 30 : Math.min(3650, Math.max(1, parseInt(typed, 10)));
    const only = $("aTo").value.trim();
    if (only !== "" && !isAddr(only)) throw "Only to must be empty or a 0x address.";
    const a = asset("aAsset", "aTok", "aDec");
    const daily = units($("aDaily").value, a.decimals);
    const total = units($("aTotal").value, a.decimals);
    if (BigInt(daily) > BigInt(total)) throw "The daily limit can't be above the total.";
    const agent = need("aAgent", "Agent address");
    const expiry = Math.floor(Date.now() / 1000) + days * 86400;
    return {
      kind: "set_allowance", agent, token: a.address, daily_cap: daily, total_cap: total, expiry,
      recipient: only || ZERO,
    };
  },
  revoke() {
    return { kind: "revoke", agent: need("aAgent", "Agent address") };
  },
  guardian() {
    const guardian = need("gAddr", "Guardian address");
    const evacuate = need("gTo", "Evacuate to");
    return { kind: "set_guardian", guardian, evacuate_to: evacuate };
  },
  mode() {
    const m = Number($("modeTo").value);
    if (S && m === S.mode) throw "The vault is already in " + MODE_NAMES[m] + " mode.";
    return { kind: "set_mode", mode: m };
  },
  "relayer-add"() {
    return { kind: "set_relayer", relayer: need("rAddr", "Relayer address"), allowed: true };
  },
  "relayer-remove"() {
    return { kind: "set_relayer", relayer: need("rAddr", "Relayer address"), allowed: false };
  },
};

// ---- Review and signing -----------------------------------------------------

// The sentence of the Overview's waiting note for the summary's `pending`.
function pendingText() {
  const shown = $("pendingNote") ? $("pendingNote").textContent : "";
  if (shown) return shown;
  const p = S ? S.pending : "";
  const m = MODE_NAMES[Number(String(p).slice(5))];
  const what = p === "rotate" ? "your key rotation" : "your switch to " + (m ? m.toLowerCase() : "another") + " mode";
  return "Waiting for the chain to confirm " + what +
    ". Once the companion has put it on chain, scan its status QR on the Sync page. Until then the vault signs nothing else.";
}

const messageOf = (e) => (e instanceof Error ? e.message : String(e));

async function review(kind, prebuilt) {
  if (!S) return;
  if (!S.river) {
    alertDlg("Deploy first", "This vault has no contract address yet. Do the steps on the Overview page.");
    return;
  }
  if (S.pending) {
    alertDlg("Waiting for the chain", pendingText());
    return;
  }
  let action;
  try {
    if (prebuilt) action = prebuilt;
    else if (Object.prototype.hasOwnProperty.call(BUILD, kind)) action = BUILD[kind]();
    else throw "Nothing to review.";
  } catch (e) {
    alertDlg("Check the form", messageOf(e));
    return;
  }
  // The review opens only if nothing else opened the dialog meanwhile.
  const step = startStep();
  let text;
  try {
    text = await ask(step, "describe", { action });
  } catch (e) {
    step.alert("Check the form", messageOf(e));
    return;
  }
  let warn = "";
  if (action.kind === "transfer") {
    let known = true;
    try {
      known = (await ask(step, "known_address", { address: action.to })) !== false;
    } catch (e) {
      known = true;
    }
    if (!known) {
      warn = "First time sending to " + action.to +
        ". It isn't in your address book and this vault never sent there. Check every character against the source.";
    }
  }
  if (!step.holds("opening")) return;
  const name = kind === "allowance" && $("aName") ? $("aName").value.trim() : "";
  const modeName = (MODE_NAMES[S.mode] || "").toLowerCase();
  openDlg({
    title: "Approve this action?",
    text: String(text),
    warn,
    note: "Action #" + S.nonce + " for contract " + S.river + ", " + modeName +
      " mode. Signing uses up one approval even if you never show the QR.",
    ok: "Sign",
    onOk: async (signing) => {
      const r = await ask(signing, "sign", { action });
      S = r.summary;
      render();
      afterSigning(signing, name && !S.v1 ? { address: action.agent, name } : null);
      return { frames: r.frames, text: r.description, note: "Show this to the companion. It plays in a loop until it has every frame." };
    },
  });
}

// What follows a signature: the agent's name, then the records. The dialog
// does not wait for them: the signature is spent once `sign` answers, and a
// lock before these answers come (they are then dropped) must not keep its
// frames from the companion.
async function afterSigning(signing, named) {
  if (named) {
    try {
      await ask(signing, "agent_name", named);
    } catch (e) {
      // The name is a nicety kept only in this vault; the signature stands.
    }
  }
  await loadRecords();
}

// The rotate button of Settings; the Overview's low-keys button and the
// Checkup's rotate item press it.
function rotateKeys() {
  if (!S) return;
  if (!S.river) {
    alertDlg("Deploy first", "Rotate keys after the vault is on chain.");
    return;
  }
  if (S.pending) {
    alertDlg("Waiting for the chain", pendingText());
    return;
  }
  openDlg({
    title: "Rotate keys?",
    text: "Sign an action that replaces the hash chain and the one-time keys with fresh ones.",
    note: "After the companion confirms it on chain, scan its status QR on the Sync page.",
    ok: "Sign",
    onOk: async (signing) => {
      const r = await ask(signing, "rotate");
      S = r.summary;
      render();
      afterSigning(signing, null);
      return {
        frames: r.frames, text: r.description,
        note: "Signed with ML-DSA-65 and SLH-DSA-128s. After the companion confirms it on chain, scan its status QR on the Sync page.",
      };
    },
  });
}

for (const el of document.querySelectorAll("[data-review]")) {
  el.addEventListener("click", () => review(el.dataset.review));
}
if ($("rotateBtn")) $("rotateBtn").addEventListener("click", () => rotateKeys());
