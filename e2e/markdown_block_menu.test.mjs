import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, caretAtEndOf, editOpenMarkdown, scratchFolders, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

// Removed once the file is done: a quit app's web process may still be writing its caches there.
const scratch = scratchFolders();

function fileHolds(file, expected) {
  try {
    return fs.readFileSync(file, "utf8") === expected;
  } catch {
    return false;
  }
}

test("Ctrl+/ opens the block menu on the caret's block, Move down moves it, and only the two blocks' lines change on disk", async (t) => {
  const dir = tempDir();
  scratch.push(dir);
  const file = path.join(dir, "menu.md");
  // Spacing and markers the writer would not produce itself, so any rewrite of an untouched block shows.
  const original = "Setext title\n============\n\n* star\n* list\n\nFirst block.\n\nSecond *block*.\n\nThird   block.\n\n1) last\n2) list\n";
  fs.writeFileSync(file, original);
  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  await caretAtEndOf(driver, "Second");
  await driver.actions().keyDown(Key.CONTROL).sendKeys("/").keyUp(Key.CONTROL).perform();
  const menu = await waitFor(async () => (await driver.findElements(By.css(".editor-block-menu")))[0], 10000, "the block menu");
  assert.equal(await menu.getAttribute("role"), "menu");
  // It stands on the caret's block, inside the window.
  await waitFor(
    async () => (await driver.executeScript("return document.querySelector('.ProseMirror > .block-menu-target')?.textContent ?? null")) === "Second block.",
    5000,
    "the caret's block marked as the menu's target",
  );
  const box = await driver.executeScript(
    "const r = document.querySelector('.editor-block-menu').getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight };",
  );
  assert.ok(box.left >= 10 && box.top >= 10 && box.right <= box.w - 10, JSON.stringify(box));
  // The search field has the keys once the menu stands.
  await waitFor(async () => driver.executeScript("return document.activeElement?.classList.contains('editor-block-menu__search')"), 5000, "the search field to take focus");

  await menu.findElement(By.css('.editor-block-menu__item[data-block-action="move-down"]')).click();
  await waitFor(async () => (await driver.findElements(By.css(".editor-block-menu"))).length === 0, 5000, "the menu to close");

  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  const moved = "Setext title\n============\n\n* star\n* list\n\nFirst block.\n\nThird   block.\n\nSecond *block*.\n\n1) last\n2) list\n";
  await waitFor(() => fileHolds(file, moved), 15000, "the moved block on disk").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fs.readFileSync(file, "utf8"))}`);
  });
});
