// Usage reports as a collector on the loopback address receives them from the running program: the launch,
// the open of a document, the quit when the window closes, and, after the program was killed, the quit of
// the killed run at the next start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { ensureDisplay, isolatedEnv, scratchFolders, startApp, tempDir, vesk, waitFor, waitForPage } from "./harness.mjs";

const scratch = scratchFolders();

// Keeps every report posted to /api/telemetry.
async function collector() {
  const reports = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      if (req.method === "POST" && req.url === "/api/telemetry") {
        reports.push({ type: req.headers["content-type"], report: JSON.parse(body) });
      }
      res.writeHead(204).end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { reports, url: `http://127.0.0.1:${server.address().port}/api/telemetry`, close: () => server.close() };
}

const ofKind = (c, kind) => c.reports.map((r) => r.report).filter((r) => r.kind === kind);

test("the collector receives the launch, the open and the quit", async (t) => {
  const c = await collector();
  t.after(c.close);
  const dir = tempDir();
  scratch.push(dir);
  const doc = path.join(dir, "notes.md");
  fs.writeFileSync(doc, "# Notes\n\nsome text\n");
  const app = await startApp({ dir, args: [doc], env: { VESK_TELEMETRY_URL: c.url } });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  const [launch] = await waitFor(() => ofKind(c, "launch").length && ofKind(c, "launch"), 60000, "the launch report");
  const [open] = await waitFor(() => ofKind(c, "open").length && ofKind(c, "open"), 60000, "the open report");
  assert.match(launch.device_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(Object.keys(launch), ["device_id", "kind", "platform", "app_version", "hour"]);
  assert.equal(launch.platform, "linux");
  assert.equal(launch.app_version, "0.9.26");
  assert.deepEqual({ ...open, hour: 0 }, { ...launch, hour: 0, kind: "open", fmt: "markdown", via: "assoc" });
  // Nothing of the document's name or folder travels.
  assert.ok(!JSON.stringify(c.reports).includes("notes"));
  assert.ok(c.reports.every((r) => r.type === "application/json"));

  await driver.executeScript(`fetch("vesk-ipc://localhost/" + encodeURIComponent("plugin:window|close"), { method: "POST", body: "{}" });`);
  const [quit] = await waitFor(() => ofKind(c, "quit").length && ofKind(c, "quit"), 60000, "the quit report");
  assert.equal(quit.device_id, launch.device_id);
  assert.ok(Number.isInteger(quit.dur_s) && quit.dur_s >= 0, JSON.stringify(quit));
});

// The session record as the web view's storage holds it on disk (a UTF-16LE JSON text), or null.
function storedSession(dataHome) {
  const script = `
import glob, json, sqlite3, sys

for f in glob.glob(sys.argv[1] + "/**/*.localstorage", recursive=True):
    db = sqlite3.connect("file:" + f + "?mode=ro", uri=True)
    try:
        row = db.execute("select value from ItemTable where key = 'nolt:telemetry-session'").fetchone()
    except sqlite3.Error:
        row = None
    if row:
        print(bytes(row[0]).decode("utf-16-le"))
        break
`;
  const out = execFileSync("python3", ["-c", script, dataHome], { encoding: "utf8" }).trim();
  return out ? JSON.parse(out) : null;
}

test("a run killed with SIGKILL is reported as quit at the next start", async (t) => {
  const c = await collector();
  t.after(c.close);
  await ensureDisplay();
  const dir = tempDir();
  scratch.push(dir);
  const env = isolatedEnv(dir, { VESK_TELEMETRY_URL: c.url });
  const first = spawn(vesk, [], { env, stdio: "ignore" });
  t.after(() => first.exitCode === null && first.kill("SIGKILL"));
  const [launch] = await waitFor(() => ofKind(c, "launch").length && ofKind(c, "launch"), 90000, "the first launch report");
  // Once a 10 s tick of the session is on disk, the run is killed without any chance to report its end.
  const held = await waitFor(() => {
    const s = storedSession(env.XDG_DATA_HOME);
    return s && s.lastSeenAt > s.startedAt && s;
  }, 120000, "a session tick on disk");
  process.kill(first.pid, "SIGKILL");
  await new Promise((resolve) => (first.exitCode !== null || first.signalCode !== null ? resolve() : first.on("exit", resolve)));
  assert.deepEqual(ofKind(c, "quit"), []);

  const app = await startApp({ dir, env: { VESK_TELEMETRY_URL: c.url } });
  t.after(app.quit);
  await waitForPage(app.driver);
  const [quit] = await waitFor(() => ofKind(c, "quit").length && ofKind(c, "quit"), 60000, "the quit report of the killed run");
  assert.equal(quit.device_id, launch.device_id);
  // Up to the last tick on disk, or the one after it that may have landed just before the kill.
  const upToTick = Math.round((held.lastSeenAt - held.startedAt) / 1000);
  assert.ok([upToTick, upToTick + 10].includes(quit.dur_s), `${quit.dur_s} for ${JSON.stringify(held)}`);
  await waitFor(() => ofKind(c, "launch").length === 2, 60000, "the second launch report");
});
