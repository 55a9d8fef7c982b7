// Start of the page against the real dispatcher behind the loopback host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { scratchHome, startHost, launchBrowser, placeVaultFile, runCommands, visibleScreen, COUNT_COMMANDS, commandsSettled, framesDrawn } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withHost(prepare, body) {
  const { home, cleanup } = scratchHome();
  let host, page;
  try {
    if (prepare) prepare(home);
    host = await startHost(home);
    page = await browser.context.newPage();
    await page.addInitScript(COUNT_COMMANDS);
    await body(page, host);
  } finally {
    if (page) await page.close();
    if (host) await host.stop();
    cleanup();
  }
}

// Boot is settled once `status` has been answered and acted on; wait for the
// page to go quiet rather than for a fixed time.
async function settle(page) {
  await page.waitForLoadState("networkidle");
  await commandsSettled(page);
}

test("no vault file: the welcome screen stays", async () => {
  await withHost(null, async (page, host) => {
    await page.goto(host.url);
    await settle(page);
    assert.equal(await visibleScreen(page), "v-welcome");
    assert.deepEqual(await page.evaluate(() => window.ostrelHost.invoke("status")), { exists: false, unlocked: false });
    assert.equal(await page.title(), "Ostrel River");
  });
});

test("vault file: the unlock screen with the focus in the password field", async () => {
  await withHost((home) => placeVaultFile(home), async (page, host) => {
    await page.goto(host.url);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
    assert.equal(await visibleScreen(page), "v-unlock");
  });
});

test("chains failing: the page still boots, with no network to choose", async () => {
  await withHost((home) => placeVaultFile(home), async (page, host) => {
    await page.route(host.origin + "/ipc", async (route) => {
      const body = JSON.parse(route.request().postData() || "{}");
      if (body.cmd === "chains") {
        await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, value: "no table" }) });
      } else {
        await route.continue();
      }
    });
    await page.goto(host.url);
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    assert.equal(await page.locator("#sChain option").count(), 0);
  });
});

test("chains answered: the setup screen lists every network, the live one chosen", async () => {
  await withHost(null, async (page, host) => {
    await page.goto(host.url);
    await settle(page);
    const options = await page.locator("#sChain option").evaluateAll((os) => os.map((o) => [o.value, o.textContent, o.selected]));
    const chains = await page.evaluate(() => window.ostrelHost.invoke("chains"));
    assert.ok(chains.length >= 2);
    assert.deepEqual(options.map((o) => o[0]), chains.map((c) => String(c.id)));
    assert.deepEqual(options.find((o) => o[2]), ["4663", chains.find((c) => c.id === 4663).name + " (live)", true]);
  });
});

test("open session: a reload enters the app without the password", async () => {
  await withHost(null, async (page, host) => {
    await page.goto(host.url);
    await settle(page);
    const made = await page.evaluate(async () => {
      try {
        await window.ostrelHost.invoke("new_seed");
        return await window.ostrelHost.invoke("create", { password: "a long enough password", duress: null, mode: 0, label: "Reload test", chainId: 4663 });
      } catch (e) {
        return { error: e };
      }
    });
    assert.equal(made.label, "Reload test");
    await page.reload();
    await page.waitForFunction(() => !document.getElementById("v-app").hidden);
    assert.equal(await visibleScreen(page), "v-app");
    assert.equal(await page.textContent("#hLabel"), "Reload test");
  });
});

test("invoke rejects with the command's error text as a plain string", async () => {
  await withHost(null, async (page, host) => {
    await page.goto(host.url);
    const got = await page.evaluate(async () => {
      const out = [];
      for (const [name, args] of [["status", undefined], ["Status", {}], ["status ", {}], ["unlock", { password: 5 }]]) {
        try { out.push(["ok", await window.ostrelHost.invoke(name, args)]); } catch (e) { out.push([typeof e, e]); }
      }
      return out;
    });
    assert.deepEqual(got.slice(0, 3), [["ok", { exists: false, unlocked: false }], ["string", "unknown command"], ["string", "unknown command"]]);
    assert.equal(got[3][0], "string");
  });
});

test("every file the page loads comes from the table, fonts and plates included", async () => {
  await withHost(null, async (page, host) => {
    const failed = [], loaded = new Set();
    page.on("requestfailed", (r) => failed.push(r.url()));
    page.on("response", (r) => {
      if (r.status() >= 400) failed.push(r.status() + " " + r.url());
      else loaded.add(new URL(r.url()).pathname);
    });
    await page.goto(host.url);
    await settle(page);
    for (const s of ["create", "confirm", "restore", "setup", "unlock", "app", "welcome"]) {
      await page.evaluate((name) => show(name), s);
      await framesDrawn(page);
    }
    await settle(page);
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((f) => f.family.replace(/"/g, "") + " " + f.weight + " " + f.status).sort();
    });
    assert.deepEqual(fonts, ["DM Mono 400 loaded", "DM Mono 500 loaded", "Inter 400 600 loaded"]);
    // Inter is one variable font: its heavier weights are drawn from the
    // file, not made up by the browser (a single-weight file would draw 400
    // and 600 alike once synthesis is off).
    const widths = await page.evaluate(() => [400, 500, 600].map((w) => {
      const span = document.createElement("span");
      span.textContent = "Ostrel River 0123456789";
      Object.assign(span.style, { fontFamily: "Inter", fontWeight: String(w), fontSize: "40px", fontSynthesis: "none", position: "absolute" });
      document.body.appendChild(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    }));
    assert.ok(widths[0] < widths[1] && widths[1] < widths[2], JSON.stringify(widths));
    const images = await page.evaluate(() => [...document.images].map((i) => [i.getAttribute("src"), i.naturalWidth]));
    for (const [src, w] of images) assert.equal(w, 128, src);
    for (const plate of ["welcome", "tablet", "keys-tall", "gate-tall", "unlock"]) assert.ok(loaded.has("/art/" + plate + ".png"), plate);
    assert.deepEqual(failed, []);
  });
});

test("a vault prepared by the command runner opens with its password", async () => {
  const prepare = (home) => {
    const [, made] = runCommands(home, [
      { cmd: "new_seed" },
      { cmd: "create", args: { password: "runner password 1", duress: null, mode: 1, label: "Runner vault", chainId: 4663 } },
    ]);
    assert.equal(made.ok.label, "Runner vault");
  };
  await withHost(prepare, async (page, host) => {
    await page.goto(host.url);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === "uPw");
    await page.keyboard.type("not the password");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("unlockErr").textContent !== "");
    assert.equal(await page.textContent("#unlockErr"), "wrong password or damaged vault file");
    assert.equal(await page.inputValue("#uPw"), "not the password");
    await page.fill("#uPw", "runner password 1");
    await page.click("#unlockForm button");
    await page.waitForFunction(() => !document.getElementById("v-app").hidden, null, { timeout: 60000 });
    assert.equal(await page.textContent("#hLabel"), "Runner vault");
    assert.equal(await page.inputValue("#uPw"), "");
  });
});

test("first-run buttons: a new vault asks for fresh words, going back to them does not", async () => {
  await withHost(null, async (page, host) => {
    await page.goto(host.url);
    await settle(page);
    const words = () => page.locator("#words li").allTextContents();
    await page.click('[data-go="create"]');
    await page.waitForFunction(() => !document.getElementById("v-create").hidden);
    const first = await words();
    assert.equal(first.length, 24);
    await page.evaluate(() => show("confirm"));
    await page.click('#v-confirm [data-go="create"]');
    await page.waitForFunction(() => !document.getElementById("v-create").hidden);
    assert.deepEqual(await words(), first);
    await page.click('#v-create [data-go="welcome"]');
    await page.click('[data-go="create"]');
    // Leaving the create screen dropped the words; the new ones fill the list.
    await page.waitForFunction((old) => {
      const now = [...document.querySelectorAll("#words li")].map((li) => li.textContent);
      return now.length === 24 && now.some((w, i) => w !== old[i]);
    }, first);
    assert.notDeepEqual(await words(), first);
    assert.equal(await page.locator("#restoredFp").isHidden(), true);
  });
});
