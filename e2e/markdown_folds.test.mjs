// Folding heading sections from the editor's outline, under Xvfb: two sections folded, Ctrl+A and Ctrl+C put the
// whole document on the X clipboard exactly as it is saved, hidden sections included; Ctrl+F unfolds; the
// file never changes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, caretAtEndOf, editOpenMarkdown, scratchFolders, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

const scratch = scratchFolders();

function clipboardText(env) {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { env, encoding: "utf8" });
  } catch {
    return null;
  }
}

// The hidden blocks' texts without white space: a block far from the viewport may be drawn as a box holding its
// text in another layout, and only which blocks are hidden matters here.
const hiddenTexts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.ProseMirror > .vesk-section-fold-hidden')].map((e) => e.textContent.replace(/\\s+/g, ''))");

test("two folded sections, Ctrl+A and Ctrl+C: the clipboard holds the saved body; Ctrl+F unfolds", async (t) => {
  const dir = tempDir();
  scratch.push(dir);
  const file = path.join(dir, "folds.md");
  // Bytes the editor's writer would not produce itself ("*" bullets, a setext heading, spacing), so that a
  // copy written anew rather than as saved shows.
  const original =
    "# Folds\n\nIntro   line.\n\n## Alpha\n\nHidden alpha text.\n\n* star\n* list\n\nBeta\n----\n\nHidden beta __text__.\n\n## Gamma\n\nVisible end.\n";
  fs.writeFileSync(file, original);
  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver, env } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  await driver.findElement(By.css(".editor-heading-outline__toggle")).click();
  const entries = await waitFor(
    async () => {
      const texts = await driver.executeScript("return [...document.querySelectorAll('.editor-heading-outline__navigate')].map((e) => e.title)");
      return texts.length === 3 ? texts : null;
    },
    10000,
    "the outline's entries",
  );
  assert.deepEqual(entries, ["Alpha", "Beta", "Gamma"]);
  assert.equal(await driver.executeScript("return document.querySelector('.editor-canvas').classList.contains('has-outline-open')"), true);

  for (const index of [0, 1]) {
    const buttons = await driver.findElements(By.css(".editor-heading-outline__fold"));
    await buttons[index].click();
  }
  await waitFor(async () => (await hiddenTexts(driver)).length === 3, 10000, "two sections hidden");
  assert.deepEqual(await hiddenTexts(driver), ["Hiddenalphatext.", "starlist", "Hiddenbetatext."]);
  assert.deepEqual(
    await driver.executeScript("return [...document.querySelectorAll('.editor-heading-outline li')].map((e) => e.dataset.folded ?? '')"),
    ["true", "true", ""],
  );

  await caretAtEndOf(driver, "Intro");
  // The first Ctrl+A takes the caret's line, the second the whole document.
  await driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).perform();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).perform();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
  const copied = await waitFor(async () => {
    const text = clipboardText(env);
    return text && text.includes("Visible end.") ? text : null;
  }, 10000, "the copy on the clipboard");
  assert.equal(copied, fs.readFileSync(file, "utf8"));
  assert.equal(copied, original);

  // A search must see the hidden text: Ctrl+F unfolds everything.
  await driver.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await hiddenTexts(driver)).length === 0, 10000, "every section shown again");

  // Folding changed nothing in the file: a save writes the same bytes.
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(fs.readFileSync(file, "utf8"), original);
});
