import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startApp, tempDir, waitForPage } from "./harness.mjs";

// Runs `body` (an async function's source taking `done`) inside the page and returns what it reports.
function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (${body})(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`,
    ...args,
  );
}

const assetUrl = (p) => "vesk-asset://localhost" + p.split("/").map(encodeURIComponent).join("/");

test("the asset scheme serves whole files and exact ranges", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "home", "数据 file.bin");
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const bytes = Buffer.alloc(1000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
  fs.writeFileSync(file, bytes);
  execFileSync("mkfifo", [path.join(path.dirname(file), "pipe")]);
  const app = await startApp({ dir });
  t.after(app.quit);
  await waitForPage(app.driver);
  const r = await inPage(
    app.driver,
    `async (url) => {
      const out = {};
      const whole = await fetch(url);
      out.whole = [whole.status, (await whole.arrayBuffer()).byteLength, whole.headers.get("Accept-Ranges")];
      const part = await fetch(url, { headers: { Range: "bytes=10-19" } });
      out.part = [part.status, part.headers.get("Content-Range"), Array.from(new Uint8Array(await part.arrayBuffer()))];
      const tail = await fetch(url, { headers: { Range: "bytes=990-" } });
      out.tail = [tail.status, tail.headers.get("Content-Range"), (await tail.arrayBuffer()).byteLength];
      const past = await fetch(url, { headers: { Range: "bytes=5000-" } });
      out.past = [past.status, past.headers.get("Content-Range")];
      const missing = await fetch(url + ".missing");
      out.missing = missing.status;
      // Folders and FIFOs are not served (a FIFO would never end).
      out.folder = (await fetch(url.slice(0, url.lastIndexOf("/")))).status;
      out.fifo = (await fetch(url.slice(0, url.lastIndexOf("/")) + "/pipe")).status;
      return out;
    }`,
    assetUrl(file),
  );
  assert.deepEqual(r.whole, [200, 1000, "bytes"]);
  assert.deepEqual(r.part, [206, "bytes 10-19/1000", [...bytes.subarray(10, 20)]]);
  assert.deepEqual(r.tail, [206, "bytes 990-999/1000", 10]);
  assert.deepEqual(r.past, [416, "bytes */1000"]);
  assert.equal(r.missing, 404);
  assert.equal(r.folder, 404);
  assert.equal(r.fifo, 404);
});

test("commands answer our page and refuse a sandboxed frame", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  await waitForPage(app.driver);
  const r = await inPage(
    app.driver,
    `async () => {
      const call = (name, body, type = "application/json") =>
        fetch("vesk-ipc://localhost/" + name, { method: "POST", body, headers: { "Content-Type": type } })
          .then(async (res) => [res.status, await res.text()]);
      const out = {};
      out.ok = await call("take_pending_open", "{}");
      out.unknown = await call(encodeURIComponent("take_pending_open "), "{}");
      out.badArgs = await call("set_titlebar_theme", "{}");
      out.badJson = await call("set_titlebar_theme", "{");
      // A document in a sandboxed frame has an opaque origin: the same call must be refused.
      out.sandboxed = await new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.sandbox = "allow-scripts";
        frame.srcdoc = "<script>fetch('vesk-ipc://localhost/take_pending_open',{method:'POST',body:'{}'})" +
          ".then(r=>parent.postMessage('status '+r.status,'*'),e=>parent.postMessage('refused','*'))<\\/script>";
        addEventListener("message", (e) => resolve(String(e.data)), { once: true });
        document.body.appendChild(frame);
      });
      return out;
    }`,
  );
  assert.deepEqual(r.ok, [200, "[]"]);
  assert.deepEqual(r.unknown, [400, "Command take_pending_open  not found"]);
  assert.deepEqual(r.badArgs, [
    400,
    "invalid args `dark` for command `set_titlebar_theme`: command set_titlebar_theme missing required key dark",
  ]);
  assert.equal(r.badJson[0], 400);
  assert.match(r.badJson[1], /^invalid JSON body/);
  assert.ok(r.sandboxed === "refused" || r.sandboxed === "status 403", r.sandboxed);
});
