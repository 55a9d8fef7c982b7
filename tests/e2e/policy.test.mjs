// The content security policy of the served page: nothing leaves for another
// address, and no inline script runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { SOURCE, scratchHome, startHost, launchBrowser } from "./fixtures.mjs";

let browser, host, scratch, page;
before(async () => {
  browser = await launchBrowser();
  scratch = scratchHome();
  host = await startHost(scratch.home);
  page = await browser.context.newPage();
  await page.goto(host.url);
  await page.evaluate(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push([e.effectiveDirective, e.blockedURI]));
  });
});
after(async () => {
  await page.close();
  await browser.close();
  await host.stop();
  scratch.cleanup();
});

const violations = () => page.evaluate(() => window.__violations.splice(0));

test("a request, a picture and a socket to another address are refused by the policy", async () => {
  const otherPort = "http://localhost:9/"; // loopback, but not the host's own origin
  const got = await page.evaluate(async (other) => {
    const out = {};
    for (const url of ["https://ostrel.example/ping", other]) {
      try { await fetch(url, { mode: "no-cors" }); out[url] = "fetched"; } catch (e) { out[url] = "refused"; }
    }
    out.img = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve("loaded");
      img.onerror = () => resolve("refused");
      img.src = "https://ostrel.example/pixel.png?" + Math.random();
    });
    out.ws = await new Promise((resolve) => {
      try {
        const ws = new WebSocket("wss://ostrel.example/socket");
        ws.onopen = () => resolve("open");
        ws.onerror = () => resolve("refused");
      } catch (e) {
        resolve("refused");
      }
    });
    return out;
  }, otherPort);
  assert.deepEqual(got, { "https://ostrel.example/ping": "refused", [otherPort]: "refused", img: "refused", ws: "refused" });
  // The browser's reports come on their own time: one for each of the four.
  await page.waitForFunction(() => window.__violations.length >= 4);
  const seen = (await violations()).map(([d, uri]) => d + " " + uri);
  for (const want of ["connect-src https://ostrel.example/ping", "connect-src " + otherPort, "img-src https://ostrel.example/pixel.png",
    "connect-src wss://ostrel.example/socket"]) {
    assert.ok(seen.some((s) => s.startsWith(want)), want + " not in " + JSON.stringify(seen));
  }
});

test("the host's own bridge stays reachable", async () => {
  assert.deepEqual(await page.evaluate(() => window.ostrelHost.invoke("status")), { exists: false, unlocked: false });
  assert.deepEqual(await violations(), []);
});

test("an inline script does not run", async () => {
  const ran = await page.evaluate(async () => {
    const s = document.createElement("script");
    s.textContent = "window.__inline = true;";
    document.body.appendChild(s);
    // A script that runs does so as it is added; a refused one is reported.
    await new Promise((r) => {
      const seen = () => window.__violations.some(([d]) => d === "script-src-elem" || d === "script-src");
      if (seen()) return r();
      document.addEventListener("securitypolicyviolation", () => { if (seen()) r(); });
    });
    return window.__inline === true;
  });
  assert.equal(ran, false);
  assert.ok((await violations()).some(([d]) => d === "script-src-elem" || d === "script-src"));
});

test("every page file carries the policy; the page gets the script hashes", async () => {
  const policies = {};
  for (const path of ["/index.html", "/app.js", "/style.css", "/mark.png", "/art/side.png", "/fonts/Inter-var.woff2", "/vendor/jsQR.js"]) {
    const res = await fetch(host.origin + path);
    assert.equal(res.status, 200, path);
    policies[path] = res.headers.get("content-security-policy");
  }
  const base = "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; " +
    "media-src 'self' blob: mediastream:; connect-src ipc: " + host.origin + "; script-src 'self'";
  for (const [path, csp] of Object.entries(policies)) {
    if (path === "/index.html") continue;
    assert.equal(csp, base + "; font-src 'self'", path);
  }
  assert.ok(policies["/index.html"].startsWith(base + " '"));
  const hashes = policies["/index.html"].slice(base.length, -"; font-src 'self'".length).trim().split(" ");
  // The window host's script (the table's list), then this host's own, which
  // it writes into the page's head.
  const page = await (await fetch(host.origin + "/index.html")).text();
  const injected = page.match(/<script>([^<]*)<\/script>/)[1];
  const hash = (text) => "'sha256-" + createHash("sha256").update(text).digest("base64") + "'";
  assert.deepEqual(hashes, [hash(readFileSync(join(SOURCE, "desktop/host_api.js"))), hash(injected)]);
});

test("page files are found by their exact path only", async () => {
  for (const [path, status] of [["/index.html", 200], ["/INDEX.HTML", 404], ["/index.html/", 404], ["/art/b-legion.png", 200],
    ["/ui/index.html", 404], ["/", 404], ["/vendor/jsqr.js", 404]]) {
    assert.equal((await fetch(host.origin + path)).status, status, path);
  }
});

test("the bridge answers its own page only: with the token, from the page's origin", async () => {
  // The token is in the host's script, written into the page's head.
  const token = (await (await fetch(host.url)).text()).match(/"([0-9a-f]{48})"/)[1];
  const call = (headers, body = '{"cmd":"status"}') => fetch(host.origin + "/ipc", {
    method: "POST", headers: { "Content-Type": "application/json", ...headers }, body,
  }).then((r) => r.status);
  const cases = [
    [{}, 403],
    [{ "X-Ostrel-Token": "" }, 403],
    [{ "X-Ostrel-Token": token.slice(0, -1) }, 403],
    [{ "X-Ostrel-Token": token.slice(0, -1) + (token.endsWith("0") ? "1" : "0") }, 403],
    [{ "X-Ostrel-Token": token + "0" }, 403],
    [{ "X-Ostrel-Token": token, Origin: "http://localhost:9" }, 403],
    [{ "X-Ostrel-Token": token, Origin: "null" }, 403],
    [{ "X-Ostrel-Token": token, Origin: host.origin }, 200],
  ];
  for (const [headers, status] of cases) assert.equal(await call(headers), status, JSON.stringify(headers));
  // Arguments nested a million deep are answered like any others, and the
  // host lives on.
  const deep = '{"cmd":"status","args":' + "[".repeat(1e6) + "]".repeat(1e6) + "}";
  assert.equal(await call({ "X-Ostrel-Token": token }, deep), 200);
  // A NUL byte does not end the request early: the body is no JSON text.
  for (const body of ['{"cmd":"status"}\u0000x', '{"cmd":"status"}\u0000']) {
    const answer = await fetch(host.origin + "/ipc", {
      method: "POST", headers: { "Content-Type": "application/json", "X-Ostrel-Token": token }, body,
    }).then((r) => r.json());
    assert.deepEqual(answer, { ok: false, value: "unknown command" }, JSON.stringify(body));
  }
  assert.deepEqual(await page.evaluate(() => window.ostrelHost.invoke("status")), { exists: false, unlocked: false });
});
