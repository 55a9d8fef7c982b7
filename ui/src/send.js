// The Send page, the address book and the Receive page.

function drawContacts() {
  const list = REC && Array.isArray(REC.contacts) ? REC.contacts : [];
  const ul = $("contacts");
  if (list.length === 0) {
    ul.innerHTML = '<li class="muted small">No contacts yet.</li>';
  } else {
    ul.innerHTML = list.map((c, i) =>
      "<li><b>" + esc(c.name) + '</b><span class="mono">' + esc(c.address) + '</span><button type="button" data-rm="' + i + '">Remove</button></li>'
    ).join("");
  }
  $("contactList").innerHTML = list.map((c) => '<option value="' + esc(c.address) + '" label="' + esc(c.name) + '"></option>').join("");
  for (const b of ul.querySelectorAll("[data-rm]")) {
    b.addEventListener("click", async () => {
      const c = REC.contacts[Number(b.dataset.rm)];
      if (!c) return;
      try {
        REC = await ask(startStep(), "contact_remove", { address: c.address });
      } catch (e) {
        $("cErr").textContent = String(e);
        return;
      }
      drawContacts();
    });
  }
  toName();
}

function toName() {
  const name = nameOf($("tTo").value.trim());
  $("tToName").textContent = name ? "Contact: " + name : "";
}

function drawReceive() {
  if (!S) return;
  const has = !!S.river;
  $("recvBox").hidden = !has;
  $("recvEmpty").hidden = has;
  if (!has) return;
  $("recvChain").textContent = S.chain_name;
  const digits = S.river.startsWith("0x") ? S.river.slice(2) : S.river;
  $("recvAddr").textContent = "0x" + (digits.match(/.{1,4}/g) || []).join(" ");
  $("recvWarn").textContent = "Only send on " + S.chain_name + ". The same address on another network is not this vault.";
  const symbols = vaultAssets().map((a) => a.symbol);
  $("recvAssets").textContent = symbols.length
    ? "This app lists " + symbols.join(" and ") + ' here. Other tokens arrive too; send them out with "Another token…".'
    : "";
  drawQrOn($("recvQr"), S.river);
}

$("tTo").addEventListener("input", toName);

$("cSave").addEventListener("click", async () => {
  $("cErr").textContent = "";
  try {
    REC = await ask(startStep(), "contact_save", { name: $("cName").value, address: $("cAddr").value.trim() });
  } catch (e) {
    $("cErr").textContent = String(e);
    return;
  }
  $("cName").value = "";
  $("cAddr").value = "";
  drawContacts();
});

$("recvCopy").addEventListener("click", () => copy(S ? S.river : "", $("recvCopy")));
