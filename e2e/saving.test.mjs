import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { answerSaveChooser, appPid, By, processAlive, codeText, editCode as startEditing, startApp, tempDir, typeAtEnd, waitFor, waitForPage } from "./harness.mjs";

// Native events reach the page as the shell delivers them: the menu ids of the native menu.
async function menu(driver, id) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', arguments[0])", id);
}

function sameFile(a, expected, dir) {
  const want = path.join(dir, `expected-${Math.random().toString(36).slice(2)}`);
  fs.writeFileSync(want, expected);
  try {
    execFileSync("cmp", ["-s", a, want]);
    return true;
  } catch {
    return false;
  } finally {
    fs.rmSync(want, { force: true });
  }
}

function assertDisk(file, expected, dir) {
  assert.ok(sameFile(file, expected, dir), `${file} holds ${JSON.stringify(fs.readFileSync(file, "utf8"))}, expected ${JSON.stringify(expected)}`);
}

async function draftInDatabase(driver, key) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const req = indexedDB.open("vesk-drafts", 1);
     req.onerror = () => done(null);
     req.onsuccess = () => {
       const db = req.result;
       if (!db.objectStoreNames.contains("drafts")) { db.close(); return done(null); }
       const get = db.transaction("drafts").objectStore("drafts").get(arguments[0]);
       get.onsuccess = () => { db.close(); done(get.result ? get.result.content : null); };
       get.onerror = () => { db.close(); done(null); };
     };`,
    key,
  );
}

async function focusBack(driver) {
  await driver.executeScript("window.dispatchEvent(new Event('focus'))");
}

function snapshotsHolding(root, content) {
  const found = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith(".snapshot") && fs.readFileSync(p, "utf8") === content) found.push(p);
    }
  };
  if (fs.existsSync(root)) walk(root);
  return found;
}

async function clickByScript(driver, css) {
  await waitFor(async () => (await driver.findElements(By.css(css))).length > 0, 10000, css);
  await driver.executeScript("document.querySelector(arguments[0]).click()", css);
}

test("text typed before a SIGKILL comes back as a protected draft at the next start", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "notes.py");
  fs.writeFileSync(file, "x = 1\n");
  const first = await startApp({ dir, args: [file] });
  let firstQuit = first.quit;
  t.after(() => firstQuit());
  const { driver, env } = first;
  await waitForPage(driver);
  await waitFor(async () => (await codeText(driver)).includes("x = 1"), 10000, "the file");
  await startEditing(driver);
  await typeAtEnd(driver, "y = 2");
  await waitFor(async () => (await draftInDatabase(driver, "protected:text:" + file)) === "x = 1\ny = 2", 10000, "the protected draft");

  const pid = appPid(env);
  assert.ok(pid, "the test's vesk process");
  process.kill(pid, "SIGKILL");
  await waitFor(() => !processAlive(pid), 10000, "vesk to die");
  await first.quit();
  firstQuit = async () => {};
  assertDisk(file, "x = 1\n", dir);

  const second = await startApp({ dir, args: [file] });
  t.after(second.quit);
  await waitForPage(second.driver);
  await waitFor(async () => (await second.driver.findElements(By.css("[data-vesk-file-draft-recovery=offered]"))).length === 1, 15000, "the draft offer");
  await waitFor(async () => (await codeText(second.driver)) === "x = 1\ny = 2", 10000, "the restored text");
  assertDisk(file, "x = 1\n", dir);

  // Keeping the draft and saving writes it; the file's draft is then gone.
  await clickByScript(second.driver, "[data-vesk-draft-recovery=keep]");
  await menu(second.driver, "save");
  await waitFor(() => sameFile(file, "x = 1\ny = 2", dir), 10000, "the saved draft");
  await waitFor(async () => (await draftInDatabase(second.driver, "protected:text:" + file)) === null, 10000, "the draft to be deleted");
});

test("a file changed by another program: each conflict choice leaves the disk as it should", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "config.py");
  const copy = path.join(dir, "copy of config.py");
  fs.writeFileSync(file, "a = 1\n");
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await codeText(driver)).includes("a = 1"), 10000, "the file");
  await startEditing(driver);
  await typeAtEnd(driver, "b = 2");
  const local = "a = 1\nb = 2";
  await waitFor(async () => (await draftInDatabase(driver, "protected:text:" + file)) === local, 10000, "the protected draft");

  const outside = "a = 'changed outside'\n";
  fs.writeFileSync(file, outside);
  await focusBack(driver);
  const banner = await waitFor(async () => (await driver.findElements(By.css("[data-vesk-save-conflict=external]")))[0], 10000, "the conflict banner");
  assert.equal(await banner.getAttribute("role"), "alert");
  const actions = await driver.executeScript("return [...document.querySelectorAll('[data-vesk-conflict-action]')].map((b) => b.getAttribute('data-vesk-conflict-action'))");
  assert.deepEqual(actions, ["keep-local", "load-disk", "save-copy", "overwrite"]);
  assert.equal(await codeText(driver), local);

  // Keep local: the other program's text stays on disk, the banner says the draft is kept.
  const before = await banner.getText();
  await clickByScript(driver, "[data-vesk-conflict-action=keep-local]");
  await waitFor(async () => (await driver.findElement(By.css("[data-vesk-save-conflict]")).getText()) !== before, 10000, "the kept-local text");
  assertDisk(file, outside, dir);

  // Save copy: the local text goes to a new file chosen in the save dialog; the file and the conflict stay.
  await clickByScript(driver, "[data-vesk-conflict-action=save-copy]");
  await answerSaveChooser(env, copy);
  await waitFor(() => fs.existsSync(copy) && sameFile(copy, local, dir), 10000, "the copy");
  assertDisk(file, outside, dir);
  assert.equal((await driver.findElements(By.css("[data-vesk-save-conflict]"))).length, 1);

  // Overwrite: the local text replaces exactly the state seen; the other program's text is kept as a version.
  await clickByScript(driver, "[data-vesk-conflict-action=overwrite]");
  await waitFor(() => sameFile(file, local, dir), 10000, "the overwrite");
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-save-conflict]"))).length === 0, 10000, "the banner to go");
  assert.equal(snapshotsHolding(path.join(dir, "data"), outside).length, 1);

  // Load disk: after one more edit and another outside change, the editor takes the disk text.
  await typeAtEnd(driver, Key.ENTER + "c = 3");
  await waitFor(async () => (await draftInDatabase(driver, "protected:text:" + file)) === local + "\nc = 3", 10000, "the newer draft");
  const again = "a = 'changed again'\n";
  fs.writeFileSync(file, again);
  await focusBack(driver);
  await clickByScript(driver, "[data-vesk-conflict-action=load-disk]");
  await waitFor(async () => (await codeText(driver)) === again, 10000, "the disk text in the editor");
  assert.equal((await driver.findElements(By.css("[data-vesk-save-conflict]"))).length, 0);
  assertDisk(file, again, dir);
  assertDisk(copy, local, dir);
});

test("autosave writes after its delay and keeps a version the panel lists, compares and restores", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "auto.py");
  fs.writeFileSync(file, "v = 1\n");
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await waitFor(async () => (await codeText(driver)).includes("v = 1"), 10000, "the file");

  await clickByScript(driver, "[data-vesk-autosave] button[aria-checked=false]");
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-autosave] button[aria-checked=true]"))).length === 1, 10000, "autosave on");
  await startEditing(driver);
  await typeAtEnd(driver, "w = 2");
  const typed = "v = 1\nw = 2";
  assertDisk(file, "v = 1\n", dir);
  await waitFor(() => sameFile(file, typed, dir), 15000, "the autosave");
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-autosave=saved]"))).length === 1, 10000, "the saved mark");
  assert.equal(snapshotsHolding(path.join(dir, "data"), "v = 1\n").length, 1);

  // The version panel, from the top bar's more-actions menu.
  await clickByScript(driver, "[data-vesk-action=more]");
  const items = await waitFor(
    async () => {
      const found = await driver.findElements(By.css(".vesk-topbar__more-menu [role=menuitem]"));
      return found.length > 0 && found;
    },
    10000,
    "the more-actions menu",
  );
  const labels = await Promise.all(items.map((i) => i.getText()));
  const versions = items[labels.findIndex((l) => l === "Version history" || l === "版本历史")];
  assert.ok(versions, `version history among ${labels.join(", ")}`);
  await driver.executeScript("arguments[0].click()", versions);
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-version-history=open] [data-vesk-version-entry]"))).length === 1, 10000, "one version");
  await clickByScript(driver, "[data-vesk-version-entry]");
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-version-compare=side-by-side]"))).length === 1, 10000, "the comparison");
  const sides = await driver.executeScript(
    "return ['current', 'selected'].map((s) => document.querySelector(`[data-vesk-version-side=${s}]`).textContent)",
  );
  assert.deepEqual(sides, [typed, "v = 1\n"]);

  // Restoring makes a protected draft; the file changes only on Save.
  await clickByScript(driver, "[data-vesk-version-restore]");
  await waitFor(async () => (await codeText(driver)) === "v = 1\n", 10000, "the restored text");
  assert.equal((await driver.findElements(By.css("[data-vesk-version-history]"))).length, 0);
  await new Promise((r) => setTimeout(r, 2500));
  assertDisk(file, typed, dir);
  await menu(driver, "save");
  await waitFor(() => sameFile(file, "v = 1\n", dir), 10000, "the saved restore");
});

test("an untitled document is kept as an unsaved draft and comes back at the next start", async (t) => {
  const dir = tempDir();
  const first = await startApp({ dir });
  let firstQuit = first.quit;
  t.after(() => firstQuit());
  await waitForPage(first.driver);
  await clickByScript(first.driver, "[data-testid=welcome]");
  await waitFor(async () => (await first.driver.findElements(By.css(".editor-canvas"))).length === 1, 15000, "the new-document editor");
  await first.driver.executeScript("(document.querySelector('.editor-canvas [contenteditable=true]') || document.querySelector('.editor-canvas')).focus()");
  await first.driver.actions().sendKeys("Hello draft").perform();
  const rowTitles = (driver) => driver.executeScript("return [...document.querySelectorAll('[data-vesk-unsaved-draft] .vesk-unsaved-drafts__title')].map((r) => r.textContent)");
  await waitFor(async () => JSON.stringify(await rowTitles(first.driver)) === '["Hello draft"]', 10000, "the drafts section row");
  await first.quit();
  firstQuit = async () => {};

  const second = await startApp({ dir });
  t.after(second.quit);
  await waitForPage(second.driver);
  await waitFor(async () => JSON.stringify(await rowTitles(second.driver)) === '["Hello draft"]', 15000, "the row after the restart");
  await waitFor(
    async () => ((await second.driver.executeScript("return document.querySelector('.editor-canvas')?.textContent ?? ''")) || "").startsWith("Hello draft"),
    15000,
    "the draft in the editor",
  );
});
