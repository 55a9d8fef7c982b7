// The style sheet as the browser applies it: the embedded faces are the ones
// that draw the text, the palette's colours are the computed colours, and
// nothing moves for whoever asks for less motion.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./fixtures.mjs";
import { makeVault, withVaultHost, unlock } from "./settings-support.mjs";
import { makeBusyVault } from "./look-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Glyphs that the embedded faces (latin subsets) do not carry: the check
// mark of the proof and checkup rows and the arrows of the back links and of
// the locked pill's note. They are drawn from a system face; every letter,
// digit and punctuation mark must come from an embedded one.
const SYMBOLS = /[✓←→]/gu;

// Every element's own text, with the faces that drew it (through the
// browser's own record of the platform fonts used).
async function facesInUse(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "body *:not(script)" });
  const out = [];
  for (const nodeId of nodeIds) {
    let fonts;
    try { ({ fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId })); } catch (e) { continue; }
    if (!fonts.length) continue;
    const { outerHTML } = await cdp.send("DOM.getOuterHTML", { nodeId });
    out.push({ html: outerHTML.slice(0, 160), fonts });
  }
  await cdp.detach();
  return out;
}

function checkFaces(seen, where) {
  const families = new Set();
  for (const { html, fonts } of seen) {
    for (const f of fonts) {
      if (f.isCustomFont) { families.add(f.familyName.replace(/ Medium$/, "")); continue; }
      const symbols = (html.replace(/<[^>]*>/g, "").match(SYMBOLS) || []).length;
      assert.ok(f.glyphCount <= symbols, `${where}: ${f.glyphCount} glyph(s) of ${f.familyName} in ${html}`);
    }
  }
  assert.deepEqual([...families].sort(), ["DM Mono", "Inter"], where);
}

const loadedFaces = (page) => page.evaluate(async () => {
  await document.fonts.ready;
  return [...document.fonts].map((f) => [f.family.replace(/"/g, ""), f.weight, f.display, f.status]).sort();
});

test("every text is drawn in the embedded faces, on the screens and the pages", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host) => {
    await page.goto(host.url);
    await page.waitForLoadState("networkidle");
    assert.deepEqual(await loadedFaces(page), [
      ["DM Mono", "400", "swap", "loaded"], ["DM Mono", "500", "swap", "loaded"], ["Inter", "400 600", "swap", "loaded"]]);
    checkFaces(await facesInUse(page), "unlock");
    await unlock(page, host);
    for (const p of ["home", "checkup", "send", "receive", "agents", "activity", "guardian", "sync", "backup", "settings"]) {
      await page.click(`.nav[data-page="${p}"]`);
      await page.waitForFunction((n) => !document.querySelector(`[data-p="${n}"]`).hidden, p);
      checkFaces(await facesInUse(page), p);
    }
  });
});

// selector, property, the palette's value.
const PALETTE = [
  ["body", "color", "rgb(19, 42, 85)"],
  ["body", "background-color", "rgb(246, 249, 254)"],
  ["#offline", "color", "rgb(47, 95, 174)"],
  ["#offline", "background-color", "rgb(232, 239, 251)"],
  ["#offline", "border-top-color", "rgb(214, 225, 244)"],
  [".side", "background-color", "rgb(255, 255, 255)"],
  [".side", "border-right-color", "rgb(214, 225, 244)"],
  [".nav.on", "background-color", "rgb(232, 239, 251)"],
  [".nav.on", "color", "rgb(47, 95, 174)"],
  ['.nav[data-page="send"]', "color", "rgb(90, 107, 140)"],
  [".hero", "border-top-color", "rgb(76, 127, 208)"],
  [".panel", "background-color", "rgb(255, 255, 255)"],
  [".k", "color", "rgb(90, 107, 140)"],
  ["#lockBtn", "background-color", "rgb(255, 255, 255)"],
  ["#lockBtn", "border-top-color", "rgb(214, 225, 244)"],
  ["#proofBtn", "background-color", "rgb(76, 127, 208)"],
  ["#proofBtn", "color", "rgb(255, 255, 255)"],
  ["#fErr", "color", "rgb(180, 35, 24)"],
  ["#proofOut > li", "background-color", "rgb(246, 249, 254)"],
  ["#proofOut > li.ok", "color", "rgb(21, 115, 71)"],
  ["#proofOut > li.ok .ic", "color", "rgb(21, 115, 71)"],
  ["#proofOut > li.info .ic", "color", "rgb(76, 127, 208)"],
  ["#proofOut > li .t", "color", "rgb(90, 107, 140)"],
  ["#modeTo", "background-color", "rgb(255, 255, 255)"],
  ["#modeTo", "border-top-color", "rgb(214, 225, 244)"],
];

test("computed colours of sampled elements are the palette's", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host) => {
    await page.goto(host.url);
    await page.waitForFunction(() => !document.getElementById("v-unlock").hidden);
    const art = await page.$eval("#v-unlock .art", (e) => getComputedStyle(e).backgroundColor);
    assert.equal(art, "rgb(76, 127, 208)");
    await unlock(page, host);
    await page.click('.nav[data-page="settings"]');
    await page.click("#proofBtn");
    await page.waitForFunction(() => document.querySelectorAll("#proofOut > li").length === 5);
    await page.click('.nav[data-page="home"]');
    await page.mouse.move(700, 700);
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const got = await page.evaluate((table) => table.map(([sel, prop]) => {
      const el = document.querySelector(sel);
      return el ? getComputedStyle(el).getPropertyValue(prop) : "missing";
    }), PALETTE);
    assert.deepEqual(got.map((v, i) => [PALETTE[i][0], PALETTE[i][1], v]), PALETTE);
    // The dialog and its backdrop.
    await page.click('.nav[data-page="settings"]');
    await page.selectOption("#modeTo", "1");
    await page.click('[data-review="mode"]');
    await page.waitForFunction(() => document.getElementById("dlg").open);
    const dlg = await page.$eval("#dlg", (d) => [getComputedStyle(d).borderTopColor, getComputedStyle(d).boxShadow,
      getComputedStyle(d, "::backdrop").backgroundColor]);
    assert.deepEqual(dlg, ["rgb(76, 127, 208)", "rgba(19, 42, 85, 0.4) 0px 30px 80px 0px", "rgba(19, 42, 85, 0.55)"]);
    await page.click("#dClose");
    const root = await page.evaluate(() => ["--blue", "--blue-d", "--blue-l", "--navy", "--ink", "--mut", "--line", "--bg", "--white", "--err", "--ok"]
      .map((p) => getComputedStyle(document.documentElement).getPropertyValue(p).trim()));
    assert.deepEqual(root, ["#4c7fd0", "#2f5fae", "#e8effb", "#132a55", "#132a55", "#5a6b8c", "#d6e1f4", "#f6f9fe", "#ffffff", "#b42318", "#157347"]);
  });
});

// Hovers what moves, then counts the transitions and animations that the
// hovers started (each one says so with an event, however quickly it ends on
// a busy machine) and the elements that have a duration at all.
async function motion(page) {
  await page.evaluate(() => {
    window.__moves = 0;
    if (window.__movesHeard) return;
    window.__movesHeard = true;
    for (const t of ["transitionrun", "animationstart"]) document.addEventListener(t, () => { window.__moves++; }, true);
  });
  await page.hover('.nav[data-page="send"]');
  await page.hover("#lockBtn");
  await page.hover("#offline");
  // The events of a frame's style changes go out with the next frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => {
    const moving = window.__moves + document.getAnimations().length;
    let timed = 0;
    for (const el of document.querySelectorAll("*")) {
      const cs = getComputedStyle(el);
      if (cs.transitionDuration.split(",").some((d) => parseFloat(d) > 0) || cs.animationName !== "none") timed++;
    }
    return { moving, timed };
  });
}

// A position read at the end of the click's own task (a document listener
// runs after the button's handler) and again once the position holds still.
// A jump has already happened by then; a glide has not begun, however
// busy the machine is, since the engine animates it on later frames.
// `what`: "main" for the page area's scroll position, "panel" for the top of
// the offline proof's panel.
async function aroundClick(page, selector, what) {
  await page.evaluate((w) => {
    document.addEventListener("click", () => {
      window.__atClick = w === "main" ? document.querySelector("main").scrollTop
        : document.getElementById("proofPanel").getBoundingClientRect().top;
    }, { once: true });
  }, what);
  await page.click(selector);
  // Settled: the same position over ten frames in a row.
  const settled = await page.evaluate((w) => new Promise((done) => {
    const at = () => w === "main" ? document.querySelector("main").scrollTop
      : document.getElementById("proofPanel").getBoundingClientRect().top;
    let last = at(), same = 0;
    const frame = () => {
      const now = at();
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 10) done(now); else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }), what);
  return [await page.evaluate(() => window.__atClick), settled];
}

test("with reduced motion asked for, nothing animates and every scroll jumps", async () => {
  await withVaultHost(browser, (home) => makeBusyVault(home), async (page, host) => {
    await page.setViewportSize({ width: 860, height: 620 });
    await unlock(page, host);
    const normal = await motion(page);
    assert.ok(normal.moving > 0 && normal.timed > 0, JSON.stringify(normal));
    const [atClick, settled] = await aroundClick(page, "#offline", "panel");
    assert.ok(atClick > 50 && settled < 50, `the scroll glides when motion is fine: ${atClick} at the click, ${settled} at the end`);
    await page.waitForFunction(() => !document.getElementById("proofBtn").disabled);

    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.click('.nav[data-page="home"]');
    await page.evaluate(() => { document.querySelector("main").scrollTop = 0; });
    await page.mouse.move(600, 400);
    // Whatever the earlier hovers started has ended, and its events are out.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await motion(page), { moving: 0, timed: 0 });
    const [top, end] = await aroundClick(page, "#offline", "panel");
    assert.ok(top > -2 && top < 50 && top === end, `proof panel at ${top} at the click, ${end} at the end`);
    // The buttons that bring a form into view: Checkup's "Compare modes"
    // and an agent's "Change".
    await page.waitForFunction(() => !document.getElementById("proofBtn").disabled);
    for (const [p, button] of [["checkup", "#ckList button:text('Compare modes')"], ["agents", "#agentList [data-edit]"]]) {
      await page.click(`.nav[data-page="${p}"]`);
      await page.evaluate(() => { document.querySelector("main").scrollTop = 0; });
      const [atClick, settled] = await aroundClick(page, button, "main");
      assert.ok(settled > 0 && atClick === settled, `${button}: ${atClick} at the click, ${settled} at the end`);
    }
  });
});

test("printing shows the print area alone: no pill, screen, app or open dialog", async () => {
  await withVaultHost(browser, (home) => makeVault(home), async (page, host) => {
    await unlock(page, host);
    await page.click('.nav[data-page="settings"]');
    await page.selectOption("#modeTo", "1");
    await page.click('[data-review="mode"]');
    await page.waitForFunction(() => document.getElementById("dlg").open);
    const shown = () => page.evaluate(() => [...document.body.children].filter((e) => e.tagName !== "SCRIPT")
      .map((e) => [e.id || e.className, getComputedStyle(e).display !== "none"]));
    const onScreen = Object.fromEntries(await shown());
    assert.equal(onScreen.printArea, false);
    assert.equal(onScreen.offline, true);
    assert.equal(onScreen.dlg, true);
    await page.emulateMedia({ media: "print" });
    const printed = await shown();
    assert.deepEqual(printed.filter(([, on]) => on).map(([id]) => id), ["printArea"]);
    assert.deepEqual(await page.$eval("#printArea", (e) => [getComputedStyle(e).color, getComputedStyle(document.body).backgroundColor]),
      ["rgb(0, 0, 0)", "rgb(255, 255, 255)"]);
  });
});
