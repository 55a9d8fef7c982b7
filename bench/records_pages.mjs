// Drawing the Agents and Activity pages of a full vault, and exporting its
// history; run by records_pages.sh.
import { launchBrowser, startHost, runCommands, scratchHome } from "../tests/e2e/fixtures.mjs";
import { makeVault, allowance, statusRequest, unlockPage, addr, inDays, USDG, ZERO } from "../tests/e2e/records-support.mjs";

const agent = (i) => "0x" + (0x1000 + i).toString(16).padStart(40, "0");
const { home, cleanup } = scratchHome();
const steps = [];
for (let i = 0; i < 40; i++) steps.push(allowance(agent(i), { recipient: i % 3 ? ZERO : addr(0xb0) }));
for (let i = 0; i < 40; i++) steps.push({ cmd: "agent_name", args: { address: agent(i), name: "Agent number " + i } });
steps.push(statusRequest({
  nonce: 40,
  executed: Array.from({ length: 40 }, (_, i) => ({ nonce: i, ok: i % 7 !== 0, tx: "0x" + (i + 1).toString(16).padStart(64, "0") })),
  agents: Array.from({ length: 40 }, (_, i) => ({ agent: agent(i), token: USDG, daily_cap: "5000000", total_cap: "50000000",
    expiry: inDays(i - 5), recipient: ZERO, left_today: "1000000", left_total: String(50000000 - i * 1000000) })),
}));
// Transfers until the oldest history entries are cut to fit the slot.
for (let i = 0; i < 130; i++) {
  steps.push({ cmd: "sign", args: { action: { kind: "transfer", token: USDG, to: addr(0x20 + (i % 200)), amount: String(1000 + i) } } });
}
makeVault(home, steps);

const browser = await launchBrowser();
const host = await startHost(home);
try {
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await unlockPage(page);
  const sizes = await page.evaluate(() => [REC.agents.length, REC.history.length, JSON.stringify(REC).length]);
  console.log(`vault: ${sizes[0]} agents, ${sizes[1]} history entries, records ${sizes[2]} bytes`);
  const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  for (const [name, draw] of [["agents", "drawAgents"], ["activity", "drawActivity"]]) {
    await page.click(`.nav[data-page="${name}"]`);
    // A draw with the style and layout it causes, on the page on show.
    const times = await page.evaluate(async (fn) => {
      const out = [];
      for (let i = 0; i < 41; i++) {
        const t0 = performance.now();
        window[fn]();
        void document.body.offsetHeight;
        out.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(r));
      }
      return out.slice(1);
    }, draw);
    console.log(`${name} page draw: median ${median(times).toFixed(2)} ms, max ${Math.max(...times).toFixed(2)} ms (goal 16)`);
  }
  // The bridge's own cost, from a command that does nothing, beside the export.
  const roundTrips = (cmd) => page.evaluate(async (c) => {
    const out = [];
    for (let i = 0; i < 21; i++) {
      const t0 = performance.now();
      await window.ostrelHost.invoke(c);
      out.push(performance.now() - t0);
    }
    return out.slice(1);
  }, cmd);
  const bridge = median(await roundTrips("status"));
  const exports = await roundTrips("export_activity");
  console.log(`status round trip (the bridge alone): median ${bridge.toFixed(2)} ms`);
  console.log(`export_activity round trip (file write included): median ${median(exports).toFixed(2)} ms, max ${Math.max(...exports).toFixed(2)} ms (goal 50 beyond the write)`);
} finally {
  await host.stop();
  await browser.close();
  cleanup();
}
