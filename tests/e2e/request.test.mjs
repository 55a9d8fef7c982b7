// The loopback test host reads the page's messages through the command
// layer's one request path: for every message it answers what the command
// runner (the same path, another outer format) answers. Also: the build's
// list of command names is the one the host's dispatcher knows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { BUILD, scratchHome, startHost } from "./fixtures.mjs";

let host, scratch, token;
before(async () => {
  scratch = scratchHome();
  host = await startHost(scratch.home);
  const page = await (await fetch(host.url)).text();
  token = /K="([0-9a-f]+)"/.exec(page)[1];
});
after(async () => {
  await host.stop();
  scratch.cleanup();
});

const post = (body) =>
  fetch(host.origin + "/ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Ostrel-Token": token },
    body,
  }).then((r) => r.json());

// The runner's line as the test host writes it.
const asHostAnswer = (line) =>
  "ok" in line ? { ok: true, value: line.ok }
    : line.err.startsWith("bad request") ? { ok: false, value: "unknown command" }
    : { ok: false, value: line.err };

test("the test host answers each message as the request path does", async () => {
  const messages = [
    '{"cmd":"status"}',
    '\uFEFF{"cmd":"status","args":{}}',
    '{"cmd":"nope","cmd":"lock"}',
    '{"cmd":"lock","cmd":"nope"}',
    '{"cmd":"unlock","args":null}',
    '{"cmd":"unlock","args":{"password":"\\ud83d"}}',
    '{"cmd":"status"} x',
    '{"cmd":5}',
    '["status"]',
  ];
  const got = [];
  for (const m of messages) got.push(await post(m));
  // The runner on its own scratch folder: the host holds this one.
  const other = scratchHome();
  try {
    const r = spawnSync(join(BUILD, "tools/ostrel-cmd"), [], {
      input: messages.join("\n") + "\n", env: { ...process.env, HOME: other.home, XDG_DATA_HOME: "", XDG_CONFIG_HOME: "" },
      encoding: "utf8",
    });
    assert.equal(r.status, 0, r.stderr);
    const lines = r.stdout.trim().split("\n").map((l) => JSON.parse(l));
    assert.equal(lines.length, messages.length);
    assert.deepEqual(got, lines.map(asHostAnswer));
  } finally {
    other.cleanup();
  }
});

test("the build's command list is the dispatcher's", async () => {
  const names = JSON.parse(readFileSync(join(BUILD, "generated/commands.json"), "utf8"));
  assert.equal(new Set(names).size, names.length);
  for (const name of names) {
    if (name === "print_page") continue;
    const a = await post(JSON.stringify({ cmd: name, args: {} }));
    assert.notEqual(a.value, "unknown command", name);
  }
});
