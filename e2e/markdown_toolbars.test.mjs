import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, MARKDOWN_EDITOR as EDITOR, caretAtEndOf, editOpenMarkdown, scratchFolders, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

function read(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

// Removed once the file is done: a quit app's web process may still be writing its caches there.
const scratch = scratchFolders();

// Saves and waits until the file on disk differs from `before`; returns its text.
async function saveChanged(driver, file, before, what) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => read(file) !== before, 15000, what).catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(read(file))}`);
  });
  return read(file);
}

// A button of the page that is shown and can be pressed.
async function shownButton(driver, css, what) {
  return waitFor(
    async () => {
      for (const el of await driver.findElements(By.css(css))) if ((await el.isDisplayed()) && (await el.isEnabled())) return el;
      return null;
    },
    8000,
    what,
  );
}

test("text selected with the keyboard and given red in the selection toolbar's colour menu is saved as the colour island", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "colour.md");
  const original = "Setext  title\n=============\n\nColour the last word\n\n* star  bullet\n";
  fs.writeFileSync(file, original);

  const app = await startApp({ dir, args: [file] });
  scratch.push(dir);
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  await caretAtEndOf(driver, "Colour the last", "p");
  await driver.actions().keyDown(Key.SHIFT).keyDown(Key.CONTROL).sendKeys(Key.ARROW_LEFT).keyUp(Key.CONTROL).keyUp(Key.SHIFT).perform();
  await waitFor(async () => (await driver.executeScript("return getSelection().toString()")) === "word", 5000, "the last word selected");

  const colour = await shownButton(driver, ".milkdown-toolbar[data-vesk-selection-shell='true'] .vesk-selection-color-button", "the selection toolbar's colour button");
  // A pointer press and release as a person gives it; the toolbar keeps the editor's selection on press.
  await driver.actions().move({ origin: colour }).press().release().perform();
  const red = await shownButton(driver, ".vesk-selection-color-menu [data-format-kind='text-color'][data-color-token='red']", "the red text swatch");
  assert.equal(await red.getAttribute("aria-label"), "Text color: Red");
  await driver.actions().move({ origin: red }).press().release().perform();
  // The colour menu stays open with red marked.
  await waitFor(async () => (await red.getAttribute("aria-checked")) === "true", 5000, "red marked in the colour menu");

  const saved = await saveChanged(driver, file, original, "the save of the coloured word");
  assert.equal(saved, original.replace("last word", 'last <span data-vesk-text-color="red" style="color:#d83931">word</span>'));
});

test("the second of three fences gets another language from the code toolbar: one line of the file changes", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "fences.md");
  const original = [
    "Intro  ",
    "text",
    "",
    "```js",
    "first()",
    "```",
    "",
    '```js title="second.js" {2}',
    "second()",
    "more()",
    "```",
    "",
    "~~~",
    "third()",
    "~~~",
    "",
  ].join("\n");
  fs.writeFileSync(file, original);

  const app = await startApp({ dir, args: [file] });
  scratch.push(dir);
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  // A click into the second code block's text opens its toolbar.
  await waitFor(
    async () => {
      const line = (await driver.findElements(By.xpath("//div[contains(@class,'cm-line')][normalize-space(.)='second()']")))[0];
      if (!line) return false;
      await line.click();
      return (await driver.findElements(By.css(".editor-node-toolbar[data-kind='code']"))).length === 1;
    },
    10000,
    "the code toolbar of the second block",
  );
  const language = await shownButton(driver, ".editor-node-toolbar [aria-label='Language · js']", "the language button");
  await language.click();
  const search = await shownButton(driver, ".editor-code-language-picker input", "the language search");
  await search.sendKeys("typescr");
  const option = await waitFor(async () => (await driver.findElements(By.css(".editor-code-language-picker [role='option'][data-value='TypeScript']")))[0], 5000, "the TypeScript option");
  await option.click();
  await waitFor(async () => /Code language updated/.test(await driver.findElement(By.css(".editor-canvas")).getText()), 5000, "the notice");

  const saved = await saveChanged(driver, file, original, "the save of the language change");
  const before = original.split("\n");
  const after = saved.split("\n");
  assert.equal(after.length, before.length);
  const changed = before.map((l, i) => (l === after[i] ? null : [l, after[i]])).filter(Boolean);
  assert.deepEqual(changed, [['```js title="second.js" {2}', '```TypeScript title="second.js" {2}']]);
  // The editor shows the new language on the block.
  assert.ok(await driver.executeScript("return !!document.querySelector(arguments[0])", EDITOR));
});
