import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { By, runVesk, startApp, tempDir, vesk, waitFor, waitForPage, xWindowId, xprop } from "./harness.mjs";

// Records what the page receives from now on, whatever view then shows it: the files `take_pending_open`
// answers, and those an "open-pending" event carries (as it does once the page listens).
async function watchPendingOpens(driver) {
  await driver.executeScript(`
    window.__taken = [];
    const event = window.__VESK_IPC__.event;
    window.__VESK_IPC__.event = (name, payload) => {
      if (name === "open-pending" && payload && Array.isArray(payload.paths)) window.__taken.push(payload.paths);
      return event(name, payload);
    };
    const original = window.fetch;
    window.fetch = async (input, init) => {
      const res = await original(input, init);
      if (String(input).endsWith("/take_pending_open")) {
        res.clone().json().then((paths) => window.__taken.push(paths), () => {});
      }
      return res;
    };`);
}
const taken = (driver) => driver.executeScript("return window.__taken");

test("files from the command line and from a second start reach the page", async (t) => {
  const dir = tempDir();
  const docs = path.join(dir, "docs");
  fs.mkdirSync(docs);
  for (const n of ["first.md", "a.txt", "b.txt"]) fs.writeFileSync(path.join(docs, n), n);
  const app = await startApp({ dir, args: [path.join(docs, "first.md"), "--flag", docs] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  // The command-line file is opened by the page once it starts.
  await waitFor(
    () => driver.executeScript("return document.body.innerText.includes('first.md')"),
    10000,
    "the command-line file",
  );
  await watchPendingOpens(driver);

  // A second start from another folder names files relative to its own folder, hands them over and ends;
  // the page gets them in one batch, in order.
  const second = await runVesk(["a.txt", "-x", "missing.txt", "b.txt"], { env, cwd: docs });
  assert.equal(second.code, 0, second.out);
  await waitFor(async () => (await taken(driver)).some((b) => b.length > 0), 10000, "the handed-over files");
  assert.deepEqual((await taken(driver)).filter((b) => b.length > 0), [[path.join(docs, "a.txt"), path.join(docs, "b.txt")]]);

  // A start that names nothing openable changes nothing: no event, so the page asks for nothing.
  const before = (await taken(driver)).length;
  const idle = await runVesk(["--help", docs], { env, cwd: dir });
  assert.equal(idle.code, 0, idle.out);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await taken(driver)).length, before);
});

test("a file whose name is not valid UTF-8 is named to the user instead of opening an empty document", async (t) => {
  const dir = tempDir();
  // The name holds the byte 0xFF, which no UTF-8 text has; node writes it as given through a byte path.
  const bad = Buffer.concat([Buffer.from(path.join(dir, "r")), Buffer.from([0xff]), Buffer.from("sumé.md")]);
  fs.writeFileSync(bad, "# hidden\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  // A second start hands the name over; the shell passes it as the bytes it is.
  const second = await new Promise((resolve) => {
    const p = spawn("sh", ["-c", 'exec "$0" "$(printf "%s/r\\377sum\\303\\251.md" "$1")"', vesk, dir], { env, cwd: dir, stdio: "ignore" });
    p.on("exit", (code) => resolve(code));
  });
  assert.equal(second, 0);
  const shown = await waitFor(
    () => driver.executeScript("return document.querySelector('[data-testid=shell-error]')?.textContent ?? ''"),
    10000,
    "the message about the name",
  );
  assert.match(shown, /r\uFFFDsum\u00e9\.md/);
  assert.match(shown, /UTF-8/);
});

test("the main window is frameless, titled Vesk, at its configured size", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  const rect = await driver.manage().window().getRect();
  assert.equal(rect.width, 1180);
  assert.equal(rect.height, 760);
  const id = await waitFor(() => xWindowId("Vesk", env), 5000, "the window titled Vesk");
  // GTK asks for no decorations through the Motif hints: the third field is the decorations mask.
  const hints = xprop(id, "_MOTIF_WM_HINTS", env);
  const fields = hints.split("=")[1].split(",").map((s) => parseInt(s.trim(), 16));
  assert.equal(fields[2], 0, hints);
  assert.equal(await driver.getTitle(), "Tavren·Vesk");
  // The page knew before its scripts ran that it draws the title bar, so its first frame already held it.
  const start = await driver.executeScript("return window.__VESK_START__");
  assert.equal(start.hasNativeChrome, false);
  // The load host of the asset scheme, and the secret of the folder grants, random per process.
  assert.match(start.assetHost, /^page-[0-9a-f]{32}$/);
  assert.equal(start.assetHost, `page-${start.assetSecret}`);
  assert.equal(await driver.executeScript("return !!document.querySelector('.vesk-titlebar')"), true);
});

test("the page cannot be navigated away from the application", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await driver.executeScript("location.href = 'https://example.invalid/'");
  await new Promise((r) => setTimeout(r, 500));
  assert.match(await driver.getCurrentUrl(), /^vesk:\/\/localhost\//);
});

test("a close of the window is held for the page, which then decides", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  // Keep the page's own answer back for a moment, so the held close can be seen.
  await driver.executeScript(`
    window.__closeRequests = 0;
    const bridge = window.__VESK_IPC__;
    const deliver = bridge.event.bind(bridge);
    window.__deliverHeld = () => deliver("close-requested", null);
    bridge.event = (name, payload) => name === "close-requested" ? window.__closeRequests++ : deliver(name, payload);
    fetch("vesk-ipc://localhost/" + encodeURIComponent("plugin:window|close"), { method: "POST", body: "{}" });`);
  await waitFor(() => driver.executeScript("return window.__closeRequests === 1"), 5000, "the close request");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await driver.executeScript("return document.readyState"), "complete");
  // The page answers: with no unsaved work it closes, and with its last window gone the program ends.
  await driver.executeScript("setTimeout(window.__deliverHeld, 50)");
  await waitFor(
    async () => {
      try {
        await driver.getTitle();
        return false;
      } catch {
        return true;
      }
    },
    10000,
    "the window to close",
  );
});
