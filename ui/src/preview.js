// ---- Preview mode -------------------------------------------------------
// Outside the host the page answers from built-in sample data, so that each
// screen can be looked at in a plain browser. Nothing here is real.

function previewFlags() {
  const q = new URLSearchParams(location.search);
  return { app: q.has("app"), exists: q.has("exists"), low: q.has("low"), v1: q.has("v1"), stored: q.has("stored"), page: q.get("page") };
}

const PREVIEW_CONTRACT = "0x5ea1c0de00000000000000000000000000c0ffee";
const PREVIEW_RECIPIENT = "0x6666666666666666666666666666666666666666";
const PREVIEW_USDG = "0xe5f7fa7ab2c2b2c2f14c3e0b8e8b0f9b1d1a2c3d";

function previewSummary(f) {
  const now = Math.floor(Date.now() / 1000);
  return {
    label: "My vault",
    river: f.app ? PREVIEW_CONTRACT : "",
    mode: f.app ? 1 : 0,
    nonce: f.app ? 14 : 0,
    chain_left: 2048,
    keys_left: f.low ? 61 : f.app ? 1010 : 1024,
    epoch: 0,
    identity: "0x",
    fingerprint: f.app ? "7C1E-09AF-D2B4-5E63" : "PREV-IEW0-ONLY-DATA",
    chain_id: 4663,
    chain_name: "Robinhood Chain",
    pending: "",
    v1: f.v1,
    chain_len: 2048,
    keys_total: 1024,
    created: now - 40 * 86400,
    backup_at: f.stored ? now - 3 * 86400 : 0,
  };
}

function previewRecords(f) {
  if (!f.app) return { agents: [], contacts: [], history: [], v1: f.v1 };
  const now = Math.floor(Date.now() / 1000);
  const agent = (address, name, status, extra) => Object.assign({
    address, name, token: PREVIEW_USDG, daily_cap: "50000000", total_cap: "500000000",
    expiry: now + 30 * 86400, recipient: ZERO, nonce: null, status,
    left_today: null, left_total: null, synced: 0,
  }, extra);
  const hist = (nonce, kind, text, mode, extra) => Object.assign({ nonce, at: now - (15 - nonce) * 3600 * 7, kind, text, mode, ok: null }, extra);
  return {
    agents: [
      agent("0x1111111111111111111111111111111111111111", "Groceries bot", "signed"),
      agent("0x2222222222222222222222222222222222222222", "Rent", "active", { left_today: "20000000", left_total: "310000000", synced: now - 3600 }),
      agent("0x3333333333333333333333333333333333333333", "", "revoked", { synced: now - 86400 }),
    ],
    contacts: [
      { name: "Alice", address: "0xa11ce00000000000000000000000000000000001" },
      { name: "Bob", address: "0xb0b0000000000000000000000000000000000002" },
    ],
    history: [
      hist(13, 1, "Send 120 USDG to 0xa11ce00000000000000000000000000000000001 on Robinhood Chain", "strict", { to: "0xa11ce00000000000000000000000000000000001" }),
      hist(12, 2, "Let agent 0x1111111111111111111111111111111111111111 spend up to 50 USDG/day, 500 USDG in total, until 2027-02-01 00:00 UTC on Robinhood Chain", "strict"),
      hist(11, 1, "Send 0.5 ETH to 0xb0b0000000000000000000000000000000000002 on Robinhood Chain", "strict", { to: "0xb0b0000000000000000000000000000000000002", tx: "0x" + "ab".repeat(32), ok: true }),
      hist(10, 3, "Revoke agent 0x3333333333333333333333333333333333333333 on Robinhood Chain", "strict", { tx: "0x" + "cd".repeat(32), ok: true }),
      hist(9, 4, "Guardian 0x4444444444444444444444444444444444444444 may evacuate everything to 0x5555555555555555555555555555555555555555 on Robinhood Chain", "fast", { tx: "0x" + "ef".repeat(32), ok: true }),
      hist(8, 1, "Send 9 USDG to 0x6666666666666666666666666666666666666666 on Robinhood Chain", "fast", { to: "0x6666666666666666666666666666666666666666", tx: "0x" + "12".repeat(32), ok: false }),
    ],
    v1: f.v1,
  };
}

const PREVIEW_CHAINS = [
  { id: 4663, name: "Robinhood Chain", explorer: "https://explorer.invalid", assets: [
    { symbol: "USDG", address: PREVIEW_USDG, decimals: 6 },
    { symbol: "ETH", address: NATIVE, decimals: 18 }] },
  { id: 56, name: "BNB Chain", explorer: "https://explorer.invalid", assets: [
    { symbol: "USDC", address: "0x8ac76a51cc950d9822d68b83fe1ad97b32cd580d", decimals: 18 }] },
];

const PREVIEW_WORDS = "these are preview words only and they are not a real recovery phrase so never use them to keep any money at all ever";

function previewFrames(n) {
  return n === 1 ? ["OL1/1/1/00000000/PREVIEW"] : ["OL1/1/2/00000000/PREVIEW", "OL1/2/2/00000000/ONLY"];
}

function previewAnswer(cmd, args) {
  const f = previewFlags();
  const sum = previewSummary(f);
  switch (cmd) {
    case "status": return { exists: f.exists || f.app, unlocked: f.app };
    case "chains": return PREVIEW_CHAINS;
    case "session": case "create": case "unlock": case "apply_frames": return sum;
    case "set_contract": return Object.assign(sum, { river: String(args.address || "") });
    case "backup_done": return Object.assign(sum, { backup_at: Math.floor(Date.now() / 1000) });
    case "upgrade_file": return Object.assign(sum, { v1: false });
    case "records": case "contact_save": case "contact_remove": case "agent_name": return previewRecords(f);
    case "new_seed": return PREVIEW_WORDS;
    case "check_words": return true;
    case "restore_words": case "restore_shares": return sum.fingerprint;
    case "backup_shares": return [
      "preview only one " + PREVIEW_WORDS.split(" ").slice(0, 22).join(" "),
      "preview only two " + PREVIEW_WORDS.split(" ").slice(1, 23).join(" "),
      "preview only three " + PREVIEW_WORDS.split(" ").slice(2, 24).join(" ")];
    case "known_address": return false;
    case "describe": {
      const a = args.action || {};
      if (a.kind === "transfer") {
        let units = 0;
        try { units = Number(BigInt(String(a.amount).trim()) / 10000n) / 100; } catch (e) { units = 0; }
        return "Send " + units + " USDG to " + a.to + " on Robinhood Chain";
      }
      return "Preview: " + JSON.stringify(a);
    }
    case "sign": return { description: "Preview signature", frames: previewFrames(1), mode: "fast", nonce: 0, summary: Object.assign(sum, { nonce: 1 }) };
    case "genesis": return { genesis: { preview: true }, frames: previewFrames(2) };
    case "export_activity": return "/home/preview/Downloads/ostrel-My-vault-activity-preview.csv";
    case "save_frames": return "/home/preview/Downloads/ostrel-preview.txt";
    case "lock": case "print_page": return null;
    default: throw cmd + " is not available in the preview";
  }
}

function previewInvoke(cmd, args) {
  return new Promise((resolve, reject) => {
    try {
      resolve(previewAnswer(String(cmd), args || {}));
    } catch (e) {
      reject(String(e));
    }
  });
}

function previewPage() {
  const p = previewFlags().page;
  if (!p) return;
  setTimeout(() => {
    if (p !== "send-review") {
      page(p);
      return;
    }
    // The Send page with a sample transfer, straight into its review.
    page("send");
    $("tTo").value = PREVIEW_RECIPIENT;
    $("tAmt").value = "1200";
    review("transfer");
  }, 50);
}
