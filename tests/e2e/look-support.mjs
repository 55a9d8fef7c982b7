// A vault with something on every page, for looking at: contacts, a signed
// transfer and allowances, one agent reported active by a companion status,
// one executed action and one failed on chain.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { BUILD, runCommands } from "./fixtures.mjs";
import { PASSWORD } from "./settings-support.mjs";

const RIVER = "0x" + "ab".repeat(20);
const NATIVE = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
const ZERO = "0x" + "0".repeat(40);
const addr = (d) => "0x" + d.repeat(40);

function statusFrames(status) {
  const r = spawnSync(join(BUILD, "tools/ostrel-testkit"), ["sync-status"], { input: JSON.stringify(status), encoding: "utf8" });
  if (r.status !== 0) throw new Error("ostrel-testkit sync-status failed: " + r.stderr);
  return r.stdout.trim().split("\n");
}

export function makeBusyVault(home) {
  const allowance = (agent, daily, total) => ({ cmd: "sign", args: { action: {
    kind: "set_allowance", agent, token: NATIVE, daily_cap: daily, total_cap: total, expiry: 1900000000, recipient: ZERO } } });
  const reqs = [
    { cmd: "new_seed" },
    { cmd: "create", args: { password: PASSWORD, duress: null, mode: 0, label: "Household vault", chainId: 4663 } },
    { cmd: "set_contract", args: { address: RIVER } },
    { cmd: "contact_save", args: { name: "Alice", address: addr("1") } },
    { cmd: "contact_save", args: { name: "Landlord, Flat 3", address: addr("3") } },
    { cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: addr("1"), amount: "1500000000000000000" } } },
    allowance(addr("2"), "100000000000000000", "1000000000000000000"),
    allowance(addr("4"), "50000000000000000", "200000000000000000"),
    { cmd: "sign", args: { action: { kind: "transfer", token: NATIVE, to: addr("3"), amount: "250000000000000000" } } },
    { cmd: "agent_name", args: { address: addr("2"), name: "Groceries bot" } },
  ];
  const answers = runCommands(home, reqs);
  for (const a of answers) if ("err" in a) throw new Error(a.err);
  const frames = statusFrames({
    river: RIVER, nonce: 3, chain_used: 3, next_leaf: 0, mode: 0, epoch: 0,
    executed: [{ nonce: 0, ok: true, tx: "0x" + "5e".repeat(32) }, { nonce: 2, ok: false, tx: "0x" + "fa".repeat(32) }],
    agents: [{ agent: addr("2"), token: NATIVE, daily_cap: "100000000000000000", total_cap: "1000000000000000000",
      expiry: 1900000000, recipient: ZERO, left_today: "40000000000000000", left_total: "640000000000000000" }],
  });
  const [synced] = runCommands(home, [{ cmd: "unlock", args: { password: PASSWORD } }, { cmd: "apply_frames", args: { framesIn: frames } }]).slice(1);
  if ("err" in synced) throw new Error(synced.err);
}
