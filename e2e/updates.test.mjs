// The updater through the running program, on the loopback address: a feed and an archive signed with a
// minisign key made here install and restart into the new version; one flipped byte is a signature error
// that installs nothing; a feed that only a proxy in https_proxy reaches is found through the system proxies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { By, repoRoot, scratchFolders, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

const scratch = scratchFolders();

// A copy of the program in a folder of its own, which the update may replace (never the build folder).
function installedCopy(dir) {
  const app = path.join(dir, "inst", "vesk");
  fs.mkdirSync(app, { recursive: true });
  for (const name of ["vesk", "libvesk-app.so"]) fs.copyFileSync(path.join(repoRoot, "build", name), path.join(app, name));
  fs.chmodSync(path.join(app, "vesk"), 0o755);
  return app;
}

// The next version: its program only leaves a marker of having run, with its arguments, and its folder holds
// a version file. Signed with a key made for this release alone.
function release(dir) {
  const src = path.join(dir, "release");
  fs.mkdirSync(src, { recursive: true });
  const marker = path.join(dir, "new-version-ran");
  fs.writeFileSync(path.join(src, "vesk"), `#!/bin/sh\necho "0.9.27 $*" > '${marker}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(src, "VERSION"), "0.9.27\n");
  const archive = path.join(dir, "vesk-0.9.27.tar.gz");
  execFileSync("tar", ["czf", archive, "-C", src, "."]);
  const pub = path.join(dir, "key.pub");
  const sec = path.join(dir, "key.sec");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", sec, "-m", archive, "-t", "vesk 0.9.27"], { stdio: "ignore" });
  return {
    marker,
    bytes: fs.readFileSync(archive),
    signature: fs.readFileSync(archive + ".minisig").toString("base64"),
    pubkey: fs.readFileSync(pub).toString("base64"),
  };
}

const feed = (rel, url) =>
  JSON.stringify({ version: "0.9.27", notes: "fixes", platforms: { "linux-x86_64": { url, signature: rel.signature } } });

// An HTTP server on the loopback address: `route(url)` answers [type, bytes] or null (404). As a forward
// proxy it sees absolute addresses.
async function serve(route) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const found = route(req.url);
    if (!found) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": found[0], "Content-Length": found[1].length }).end(found[1]);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { seen, base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

function closedPort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const folderOf = (app) => Object.fromEntries(fs.readdirSync(app).sort().map((n) => [n, fs.statSync(path.join(app, n)).size]));
const siblings = (app) => fs.readdirSync(path.dirname(app)).sort();

async function clickRestart(driver) {
  const banner = await waitFor(() => driver.findElement(By.css("[data-vesk-update-banner] button")), 90000, "the update notice");
  await waitFor(async () => /v0\.9\.27/.test(await driver.findElement(By.css("[data-vesk-update-banner]")).getText()), 10000, "the offered version");
  await banner.click();
}

test("a signed update installs and the program restarts as the new version", async (t) => {
  const dir = tempDir();
  scratch.push(dir);
  const rel = release(dir);
  const app = installedCopy(dir);
  const files = await serve((url) => (url === "/vesk-0.9.27.tar.gz" ? ["application/gzip", rel.bytes] : null));
  t.after(files.close);
  const feeds = await serve((url) => (url === "/latest.json" ? ["application/json", Buffer.from(feed(rel, files.base + "/vesk-0.9.27.tar.gz"))] : null));
  t.after(feeds.close);
  const started = await startApp({
    dir,
    binary: path.join(app, "vesk"),
    env: { VESK_UPDATE_FEED: feeds.base + "/latest.json", VESK_UPDATE_PUBKEY: rel.pubkey },
  });
  t.after(started.quit);
  await waitForPage(started.driver);
  await clickRestart(started.driver);
  const ran = await waitFor(() => fs.existsSync(rel.marker) && fs.readFileSync(rel.marker, "utf8"), 90000, "the new version to run");
  assert.match(ran, /^0\.9\.27 .*--automation/);
  assert.equal(fs.readFileSync(path.join(app, "VERSION"), "utf8"), "0.9.27\n");
  assert.ok(!fs.existsSync(path.join(app, "libvesk-app.so")), "the old version's files are gone");
  assert.deepEqual(siblings(app), ["vesk"], "no staging folder is left beside the program");
});

test("one flipped byte in the archive is a signature error and installs nothing", async (t) => {
  const dir = tempDir();
  scratch.push(dir);
  const rel = release(dir);
  const app = installedCopy(dir);
  const before = folderOf(app);
  const flipped = Buffer.from(rel.bytes);
  flipped[Math.floor(flipped.length / 2)] ^= 0x01;
  const files = await serve((url) => (url === "/vesk-0.9.27.tar.gz" ? ["application/gzip", flipped] : null));
  t.after(files.close);
  const feeds = await serve((url) => (url === "/latest.json" ? ["application/json", Buffer.from(feed(rel, files.base + "/vesk-0.9.27.tar.gz"))] : null));
  t.after(feeds.close);
  const started = await startApp({
    dir,
    binary: path.join(app, "vesk"),
    env: { VESK_UPDATE_FEED: feeds.base + "/latest.json", VESK_UPDATE_PUBKEY: rel.pubkey },
  });
  t.after(started.quit);
  const { driver } = started;
  await waitForPage(driver);
  await clickRestart(driver);
  const shown = await waitFor(async () => {
    const text = await driver.findElement(By.css("[data-vesk-update-banner]")).getText();
    return /UPD-SIGNATURE/.test(text) && text;
  }, 90000, "the signature error");
  assert.match(shown, /更新安装失败|Update couldn't be installed/);
  assert.ok(!fs.existsSync(rel.marker));
  assert.deepEqual(folderOf(app), before);
  assert.deepEqual(siblings(app), ["vesk"]);
});

test("a feed reachable only through the proxy in https_proxy is found and the update comes the same way", async (t) => {
  const dir = tempDir();
  scratch.push(dir);
  const rel = release(dir);
  const app = installedCopy(dir);
  // Nothing listens at the feed's own address; only the proxy knows it.
  const gone = `http://127.0.0.1:${await closedPort()}`;
  const proxy = await serve((url) => {
    if (url === gone + "/latest.json") return ["application/json", Buffer.from(feed(rel, gone + "/vesk-0.9.27.tar.gz"))];
    if (url === gone + "/vesk-0.9.27.tar.gz") return ["application/gzip", rel.bytes];
    return null;
  });
  t.after(proxy.close);
  const started = await startApp({
    dir,
    binary: path.join(app, "vesk"),
    env: {
      VESK_UPDATE_FEED: gone + "/latest.json",
      VESK_UPDATE_PUBKEY: rel.pubkey,
      https_proxy: proxy.base,
      no_proxy: "",
      NO_PROXY: "",
    },
  });
  t.after(started.quit);
  await waitForPage(started.driver);
  await clickRestart(started.driver);
  await waitFor(() => fs.existsSync(rel.marker), 90000, "the new version to run");
  assert.ok(proxy.seen.includes(gone + "/latest.json"), JSON.stringify(proxy.seen));
  assert.ok(proxy.seen.includes(gone + "/vesk-0.9.27.tar.gz"), JSON.stringify(proxy.seen));
  assert.equal(fs.readFileSync(path.join(app, "VERSION"), "utf8"), "0.9.27\n");
});
