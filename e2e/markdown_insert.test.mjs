import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, caretAtEndOf, editOpenMarkdown, glyphFaults, startApp, tempDir, typeLikeAPerson, waitFor, waitForPage } from "./harness.mjs";

function read(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

const options = (driver) => driver.executeScript("return [...document.querySelectorAll('#vesk-slash-command-menu [role=option]')].map((e) => e.dataset.insertCommand)");

// Ctrl+S, then the file must hold `expected`; on a time-out the message shows what it holds.
async function saveAndExpect(driver, file, expected) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => read(file) === expected, 15000, "the save").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(read(file))}`);
  });
}

test('"/" then "h2" and Enter makes a level-2 heading, saved with every other block as it was', async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "insert.md");
  // Blocks written as the editor would not write them: they must come back byte for byte.
  const head = "Setext Title\n============\n\n* star  bullet\n\nFirst paragraph.\n\n";
  const tail = "See __strong__ text.\n";
  const original = head + tail;
  fs.writeFileSync(file, original);

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  await caretAtEndOf(driver, "First paragraph.", "p");
  await typeLikeAPerson(driver, [Key.ENTER, "/"]);
  // Typed characters go in as transactions: the menu follows the view's updates.
  await waitFor(async () => (await options(driver)).length === 26, 10000, "the slash menu with every command");
  const suppressed = await driver.executeScript(
    "return [...document.querySelectorAll('.milkdown-slash-menu')].every((e) => e.hasAttribute('data-vesk-suppressed') || getComputedStyle(e).display === 'none' || e.dataset.show !== 'true')",
  );
  assert.equal(suppressed, true, "the framework's own slash menu stays hidden");
  // Every command's mark is drawn by the window's fonts, none as a missing-glyph box.
  const { faults } = await glyphFaults(driver);
  const marks = ["U+275D", "U+2014", "U+2022", "U+2611", "U+25A7", "U+25A6", "U+25A5", "U+2311", "U+25B6", "U+266A", "U+2315"];
  assert.deepEqual(faults.filter((f) => marks.some((m) => f.includes(m))), []);

  await typeLikeAPerson(driver, ["h", "2"]);
  await waitFor(async () => JSON.stringify(await options(driver)) === '["h2"]', 10000, "h2 alone");
  await typeLikeAPerson(driver, [Key.ENTER]);
  await waitFor(async () => (await driver.findElements(By.css("#vesk-slash-command-menu"))).length === 0, 10000, "the menu to close");
  await waitFor(async () => (await driver.findElements(By.css(".ProseMirror > h2"))).length === 1, 10000, "the heading");
  await typeLikeAPerson(driver, [..."Made by slash"]);

  await saveAndExpect(driver, file, head + "## Made by slash\n\n" + tail);
});

test('the "+" beside an empty line opens the add-block menu; its Heading 2 fills that line', async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "add.md");
  const head = "Setext Title\n============\n\nFirst paragraph.\n\n";
  const tail = "See __strong__ text.\n";
  fs.writeFileSync(file, head + tail);

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);
  await caretAtEndOf(driver, "First paragraph.", "p");
  await typeLikeAPerson(driver, [Key.ENTER]);
  const empty = await waitFor(async () => (await driver.findElements(By.xpath("//div[contains(@class,'ProseMirror')]/p[normalize-space(.)='']")))[0], 5000, "the empty line");

  // The framework places the handle on pointer moves over a block; its "+" shows beside the empty line only.
  let nudge = 0;
  const plus = await waitFor(
    async () => {
      await driver.actions().move({ origin: empty, x: (nudge++ % 3) * 4 - 4 }).perform();
      await new Promise((r) => setTimeout(r, 150));
      return driver.executeScript(
        `const handle = document.querySelector('.milkdown-block-handle');
         const add = handle?.querySelector(':scope > .operation-item');
         if (!add || handle.dataset.show !== 'true' || add.classList.contains('is-add-hidden')) return null;
         const e = add.getBoundingClientRect(), b = arguments[0].getBoundingClientRect();
         const y = e.top + e.height / 2;
         if (!(e.height > 0 && y > b.top - 4 && y < b.bottom + 4)) return null;
         return { x: Math.round(e.left + e.width / 2), y: Math.round(y) };`,
        empty,
      );
    },
    10000,
    'the "+" beside the empty line',
  );
  await driver.actions().move(plus).press().release().perform();
  await waitFor(async () => (await driver.findElements(By.css(".editor-browse-insert-menu"))).length === 1, 10000, "the add-block menu");
  await driver.findElement(By.css(".editor-browse-insert-menu__common [data-insert-command=h2]")).click();
  await waitFor(async () => (await driver.findElements(By.css(".editor-browse-insert-menu"))).length === 0, 10000, "the menu to close");
  await waitFor(async () => (await driver.findElements(By.css(".ProseMirror > h2"))).length === 1, 10000, "the heading");
  await typeLikeAPerson(driver, [..."Added"]);
  await saveAndExpect(driver, file, head + "## Added\n\n" + tail);
});
