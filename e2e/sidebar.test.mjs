import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, codeText, dropFiles, shownPath, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

// The paths of the sidebar rows of one list ("flat", "folder", "pinned", "linked", "filter", "search").
async function rows(driver, list) {
  return driver.executeScript(
    "return [...document.querySelectorAll(`.vesk-sidebar [data-vesk-list='${arguments[0]}']`)].map((r) => r.getAttribute('data-vesk-path'))",
    list,
  );
}

async function rowOf(driver, list, file) {
  return waitFor(
    async () => (await driver.findElements(By.css(`.vesk-sidebar [data-vesk-list="${list}"][data-vesk-path="${file}"]`)))[0],
    10000,
    `the ${list} row of ${file}`,
  );
}

// A right click as the page sees it, at the element's centre.
async function contextMenu(driver, el) {
  await driver.executeScript(
    `const el = arguments[0]; const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`,
    el,
  );
}

async function chooseMenuItem(driver, label) {
  const item = await waitFor(
    async () => {
      const found = await driver.findElements(By.css(".vesk-sidebar__menu button"));
      for (const b of found) if ((await b.getText()).replace(/^✓/, "").trim() === label) return b;
      return null;
    },
    5000,
    `the menu item ${label}`,
  );
  await item.click();
}

// Files or folders dropped onto the window (`dropFiles`): folders become linked folders, the first file opens and
// the others join the recent list.

async function useEnglish(driver) {
  await driver.executeScript("localStorage.setItem('nolt.lang', 'en')");
  await driver.navigate().refresh();
  await waitForPage(driver);
  await waitFor(async () => (await driver.findElements(By.css(".vesk-sidebar"))).length > 0, 10000, "the sidebar");
}

// Types over the whole text of a field and presses Enter. (Modifier chords stay pressed under
// WebKitWebDriver, so the text is selected by script rather than with Ctrl+A.)
async function replaceText(driver, input, text) {
  await driver.executeScript("arguments[0].select()", input);
  await input.sendKeys(text, Key.ENTER);
}

async function saveState(driver) {
  return driver.executeScript("return document.querySelector('[data-save-state]')?.getAttribute('data-save-state') ?? ''");
}

async function storage(driver, key) {
  return driver.executeScript("return localStorage.getItem(arguments[0])", key);
}

test("recent files, pins, folders and sort modes survive a restart", async (t) => {
  const dir = tempDir();
  const docs = path.join(dir, "docs");
  const proj = path.join(dir, "proj");
  fs.mkdirSync(docs);
  fs.mkdirSync(proj);
  const [a, b, c] = ["a.md", "b.md", "c.md"].map((n) => path.join(docs, n));
  for (const f of [a, b, c]) fs.writeFileSync(f, `# ${path.basename(f)}\n`);
  const older = path.join(proj, "older.md");
  const newer = path.join(proj, "newer.md");
  fs.writeFileSync(older, "old\n");
  fs.writeFileSync(newer, "new\n");
  fs.utimesSync(older, new Date(2020, 0, 1), new Date(2020, 0, 1));

  let app = await startApp({ dir });
  t.after(() => app.quit());
  let { driver } = app;
  await waitForPage(driver);
  await useEnglish(driver);
  await dropFiles(driver, [c, a, b]);
  await waitFor(async () => (await rows(driver, "flat")).length === 3, 10000, "three recent files");
  assert.deepEqual(await rows(driver, "flat"), [c, a, b]);

  // Pin a, put b into a new folder "Work", link the project folder and sort it newest first.
  await contextMenu(driver, await rowOf(driver, "flat", a));
  await chooseMenuItem(driver, "Pin");
  await waitFor(async () => (await rows(driver, "pinned")).length === 1, 5000, "the pinned section");

  await driver.findElement(By.css(".vesk-sidebar__new-folder")).click();
  const name = await waitFor(async () => (await driver.findElements(By.css(".vesk-sidebar [data-vesk-rename]")))[0], 5000, "the folder name field");
  await replaceText(driver, name, "Work");
  await contextMenu(driver, await rowOf(driver, "flat", b));
  await chooseMenuItem(driver, "Move to “Work”");
  await waitFor(async () => (await rows(driver, "folder")).includes(b), 5000, "b in Work");

  await dropFiles(driver, [proj]);
  const linkedRow = await waitFor(async () => (await driver.findElements(By.css(`[data-drop-linked="${proj}"]`)))[0], 10000, "the linked folder");
  await waitFor(async () => (await rows(driver, "linked")).length === 2, 10000, "the linked files");
  assert.deepEqual(await rows(driver, "linked"), [newer, older]);
  await contextMenu(driver, linkedRow);
  await chooseMenuItem(driver, "Date modified (oldest first)");
  await waitFor(async () => (await rows(driver, "linked"))[0] === older, 5000, "the oldest file first");

  await app.quit();
  app = await startApp({ dir });
  driver = app.driver;
  await waitForPage(driver);
  await waitFor(async () => (await rows(driver, "linked")).length === 2, 10000, "the linked files after the restart");
  assert.deepEqual(await rows(driver, "flat"), [c, a]);
  assert.deepEqual(await rows(driver, "folder"), [b]);
  assert.deepEqual(await rows(driver, "pinned"), [a]);
  assert.deepEqual(await rows(driver, "linked"), [older, newer]);
  const folderNames = await driver.executeScript("return [...document.querySelectorAll('.vesk-sidebar__folder-row .vesk-sidebar__name')].map((e) => e.textContent)");
  assert.deepEqual(folderNames, ["Work", "proj"]);
  assert.deepEqual(JSON.parse(await storage(driver, "nolt.pinned")), [a]);
  assert.deepEqual(Object.values(JSON.parse(await storage(driver, "nolt.folderSort"))), ["mtime-asc"]);
});

test("a linked folder of 2,500 files shows the first 2,000 and says so; a folder gone from disk leaves", async (t) => {
  const dir = tempDir();
  const big = path.join(dir, "big");
  fs.mkdirSync(big);
  for (let i = 0; i < 2500; i++) fs.writeFileSync(path.join(big, `n${String(i).padStart(4, "0")}.md`), "");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await useEnglish(driver);

  await dropFiles(driver, [big]);
  const note = await waitFor(async () => (await driver.findElements(By.css("[data-vesk-linked-truncated]")))[0], 15000, "the cut-off notice");
  assert.equal(await note.getText(), "Showing first 2000");
  const count = await driver.findElement(By.css(`[data-drop-linked="${big}"] .vesk-sidebar__count`));
  assert.equal(await count.getText(), "2000");
  const listed = await rows(driver, "linked");
  assert.equal(listed.length, 2000);
  assert.equal(listed[0], path.join(big, "n0000.md"));
  assert.equal(listed[1999], path.join(big, "n1999.md"));

  fs.rmSync(big, { recursive: true });
  await waitFor(async () => (await driver.findElements(By.css(`[data-drop-linked="${big}"]`))).length === 0, 10000, "the vanished folder to leave");
  assert.equal(JSON.parse(await storage(driver, "nolt.folders")).length, 0);
});

test("rename and move with undo change the disk and keep the open document's unsaved edits", async (t) => {
  const dir = tempDir();
  const work = path.join(dir, "work");
  const dst = path.join(dir, "dst");
  fs.mkdirSync(work);
  fs.mkdirSync(dst);
  const notes = path.join(work, "notes.py");
  const taken = path.join(work, "taken.py");
  fs.writeFileSync(notes, "x = 1\n");
  fs.writeFileSync(taken, "keep = True\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await useEnglish(driver);
  await dropFiles(driver, [notes, taken]);
  await waitFor(async () => (await shownPath(driver)) === notes, 10000, "notes.py open");
  await dropFiles(driver, [dst]);
  await waitFor(async () => (await driver.findElements(By.css(`[data-drop-linked="${dst}"]`))).length === 1, 10000, "the linked folder");

  // Unsaved edits, protected as a draft.
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  const content = await waitFor(async () => (await driver.findElements(By.css(".vesk-code-view .cm-content[contenteditable=true]")))[0], 10000, "the editor");
  await content.click();
  await content.sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.END, "y = 2");
  await waitFor(async () => (await saveState(driver)) === "draft-protected", 10000, "the protected draft");

  // Bad names change nothing; a taken name overwrites nothing.
  const renameTo = async (typed) => {
    let input = (await driver.findElements(By.css(".vesk-sidebar [data-vesk-rename]")))[0];
    if (!input) {
      const current = await shownPath(driver);
      await driver.actions().doubleClick(await rowOf(driver, "flat", current)).perform();
      input = await waitFor(async () => (await driver.findElements(By.css(".vesk-sidebar [data-vesk-rename]")))[0], 5000, "the rename field");
    }
    await replaceText(driver, input, typed);
  };
  const errorText = () => driver.executeScript("return document.querySelector('.vesk-sidebar__error')?.textContent ?? ''");
  await renameTo("../away");
  await waitFor(async () => (await errorText()) === "Name cannot contain / \\ :", 5000, "the bad-character text");
  await renameTo("taken");
  await waitFor(async () => (await errorText()) === "A file with that name already exists", 5000, "the name-taken text");
  assert.equal(fs.readFileSync(taken, "utf8"), "keep = True\n");
  assert.ok(fs.existsSync(notes));

  await renameTo("final");
  const final = path.join(work, "final.py");
  await waitFor(async () => (await shownPath(driver)) === final, 10000, "the open document to follow its new name");
  assert.ok(!fs.existsSync(notes));
  assert.equal(fs.readFileSync(final, "utf8"), "x = 1\n");
  assert.ok((await codeText(driver)).includes("y = 2"));
  assert.notEqual(await saveState(driver), "clean");
  assert.deepEqual(await rows(driver, "flat"), [final, taken]);

  // Drag it onto the linked folder, then undo.
  const moved = path.join(dst, "final.py");
  const from = await rowOf(driver, "flat", final);
  const onto = await driver.findElement(By.css(`[data-drop-linked="${dst}"]`));
  await driver.actions().move({ origin: from }).press().move({ origin: from, x: 8, y: 8 }).move({ origin: onto }).release().perform();
  const toast = await waitFor(async () => (await driver.findElements(By.css("[data-vesk-move-toast]")))[0], 10000, "the move toast");
  assert.equal(await toast.findElement(By.css("span")).getAttribute("textContent"), "Moved to “dst”");
  await waitFor(async () => (await shownPath(driver)) === moved, 10000, "the open document to follow the move");
  assert.ok(fs.existsSync(moved) && !fs.existsSync(final));
  assert.ok((await codeText(driver)).includes("y = 2"));
  assert.notEqual(await saveState(driver), "clean");

  await toast.findElement(By.css("button")).click();
  await waitFor(async () => (await shownPath(driver)) === final, 10000, "the open document back in place");
  assert.ok(fs.existsSync(final) && !fs.existsSync(moved));
  assert.equal((await driver.findElements(By.css("[data-vesk-move-toast]"))).length, 0);

  // The edits made before all this still save into the file where it now lies.
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'save')");
  await waitFor(async () => (await saveState(driver)) === "saved", 10000, "the save");
  assert.equal(fs.readFileSync(final, "utf8"), "x = 1\ny = 2");
});

test("tags written by another program show up; a corrupt tags.json is kept aside", async (t) => {
  const dir = tempDir();
  const doc = path.join(dir, "plan.md");
  fs.writeFileSync(doc, "# Plan\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await useEnglish(driver);
  await dropFiles(driver, [doc]);
  await waitFor(async () => (await shownPath(driver)) === doc, 10000, "plan.md open");

  const home = env.VESK_HOME;
  fs.mkdirSync(home, { recursive: true });
  const tagsFile = path.join(home, "tags.json");
  fs.writeFileSync(tagsFile, JSON.stringify({ version: 1, tags: ["urgent"], files: { [doc]: { tags: ["urgent"], name: "plan.md", size: 7, mtime: 0 } } }));
  await waitFor(async () => (await driver.findElements(By.css('[data-vesk-tag-bar] [data-vesk-tag="urgent"]'))).length === 1, 10000, "the tag in the tag bar");
  await driver.findElement(By.css('[data-vesk-filter-button="tag"]')).click();
  const tagItem = await driver.findElement(By.css('[data-vesk-filter-tag="urgent"]'));
  assert.equal(await tagItem.findElement(By.css(".vesk-sidebar__count")).getText(), "1");

  const corrupt = '{"version": 1, "tags": ["urgent"], "files": {';
  fs.writeFileSync(tagsFile, corrupt);
  await waitFor(async () => (await driver.findElements(By.css('[data-vesk-tag-bar] [data-vesk-tag]'))).length === 0, 10000, "the empty index");
  const aside = path.join(home, "tags.bad.json");
  await waitFor(() => fs.existsSync(aside), 5000, "the kept-aside copy");
  assert.equal(fs.readFileSync(aside, "utf8"), corrupt);

  // Tagging still works and writes a whole index again.
  await driver.findElement(By.css('[data-vesk-tag-bar] [title="Add tag"]')).click();
  const input = await driver.findElement(By.css(".vesk-tagbar__add input"));
  await input.sendKeys("later", Key.ENTER);
  await waitFor(() => fs.readFileSync(tagsFile, "utf8").includes('"later"'), 5000, "the written index");
  const written = JSON.parse(fs.readFileSync(tagsFile, "utf8"));
  assert.deepEqual(written.files[doc].tags, ["later"]);
  assert.equal(fs.readFileSync(aside, "utf8"), corrupt);
});

test("names written decomposed on disk open from a linked folder and from the recent list", async (t) => {
  const dir = tempDir();
  // "é" as e + U+0301, as other systems often store it; the page compares in NFC but must open this spelling.
  const folder = path.join(dir, "cafe\u0301");
  fs.mkdirSync(folder);
  const doc = path.join(folder, "re\u0301sume\u0301.py");
  fs.writeFileSync(doc, "decomposed = True\n");
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);

  await dropFiles(driver, [folder]);
  const row = await rowOf(driver, "linked", doc);
  await row.click();
  await waitFor(async () => (await codeText(driver)).includes("decomposed = True"), 10000, "the file opened from the linked folder");
  assert.equal(await shownPath(driver), doc);
  assert.deepEqual(await rows(driver, "flat"), []);

  // Dropped with another file, it joins the recent list without opening, under its spelling on disk.
  const other = path.join(dir, "other.py");
  fs.writeFileSync(other, "other = 1\n");
  await dropFiles(driver, [other, doc]);
  await waitFor(async () => (await shownPath(driver)) === other, 10000, "the other file to open");
  await waitFor(async () => (await rows(driver, "flat")).length === 2, 10000, "two recent entries");
  assert.deepEqual(await rows(driver, "flat"), [other, doc]);
  await (await rowOf(driver, "flat", doc)).click();
  await waitFor(async () => (await shownPath(driver)) === doc, 10000, "the file opened from the recent list");
  assert.ok((await codeText(driver)).includes("decomposed = True"));
});
