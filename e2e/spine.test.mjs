import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By, runVesk, startApp, tempDir, waitFor, waitForPage, xWindowId, xprop } from "./harness.mjs";

async function pendingPaths(driver) {
  const items = await driver.findElements(By.css('[data-testid="pending-open"] li'));
  return Promise.all(items.map((i) => i.getText()));
}

test("files from the command line and from a second start reach the page", async (t) => {
  const dir = tempDir();
  const docs = path.join(dir, "docs");
  fs.mkdirSync(docs);
  for (const n of ["first.md", "a.txt", "b.txt"]) fs.writeFileSync(path.join(docs, n), n);
  const app = await startApp({ dir, args: [path.join(docs, "first.md"), "--flag", docs] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await pendingPaths(driver)).length === 1, 10000, "the command-line file");
  assert.deepEqual(await pendingPaths(driver), [path.join(docs, "first.md")]);

  // A second start from another folder names files relative to its own folder, hands them over and ends.
  const second = await runVesk(["a.txt", "-x", "missing.txt", "b.txt"], { env, cwd: docs });
  assert.equal(second.code, 0, second.out);
  await waitFor(async () => (await pendingPaths(driver)).length === 3, 10000, "the handed-over files");
  assert.deepEqual(await pendingPaths(driver), [
    path.join(docs, "first.md"),
    path.join(docs, "a.txt"),
    path.join(docs, "b.txt"),
  ]);

  // A start that names nothing openable changes nothing.
  const idle = await runVesk(["--help", docs], { env, cwd: dir });
  assert.equal(idle.code, 0, idle.out);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await pendingPaths(driver)).length, 3);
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
