import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, Origin } from "selenium-webdriver";
import { By, MARKDOWN_EDITOR as EDITOR, editOpenMarkdown, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

async function pressWithControl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

function read(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

// Saves and waits until the file on disk differs from `before`; returns its text.
async function saveChanged(driver, file, before, what) {
  await pressWithControl(driver, "s");
  await waitFor(() => read(file) !== before, 15000, what).catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(read(file))}`);
  });
  return read(file);
}

test("a table: Tab past the last cell adds a row; a column resize saves an advanced table; one Undo gives back the pipe table", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "tables.md");
  // The blocks around the table are written as the editor would not write them: they must come back as they are.
  const head = "Setext Title\n============\n\n* star  bullet\n\n";
  const tail = "\n\nSee __strong__ text.\n";
  const table = "|Name|Size|\n|---|---:|\n|alpha|12|";
  const original = head + table + tail;
  fs.writeFileSync(file, original);

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  // Tab in the last cell: a new body row, the caret in its first cell.
  // The table's full view replaces its light one once it is near the viewport: the click is retried until it lands.
  await waitFor(async () => {
    await driver.findElement(By.xpath("//td[normalize-space(.)='12']")).click();
    return true;
  }, 10000, "a click into the last cell");
  await driver.actions().sendKeys(Key.END, Key.TAB).perform();
  await waitFor(async () => (await driver.findElements(By.css(`${EDITOR} table tr`))).length === 3, 5000, "the added row");
  const withRow = await saveChanged(driver, file, original, "the save of the added row");
  const tableLines = withRow.slice(head.length, withRow.length - tail.length).split("\n");
  assert.ok(withRow.startsWith(head) && withRow.endsWith(tail), JSON.stringify(withRow));
  assert.equal(tableLines.length, 4, JSON.stringify(withRow));
  assert.match(tableLines[3], /^\| +\| +\|$/);
  assert.match(tableLines[1], /-: \|$/);

  // Hover the boundary between the two columns, then drag its handle 80 px to the right.
  const boundary = await driver.executeScript(
    `const cell = document.querySelector(arguments[0] + " table th");
     const r = cell.getBoundingClientRect();
     return { x: Math.round(r.right), y: Math.round(r.top + r.height / 2) };`,
    EDITOR,
  );
  await driver.actions().move({ origin: Origin.VIEWPORT, x: boundary.x - 30, y: boundary.y }).perform();
  await driver.actions().move({ origin: Origin.VIEWPORT, x: boundary.x, y: boundary.y }).perform();
  const handle = await waitFor(async () => {
    const found = (await driver.findElements(By.css(".vesk-gfm-table-resize-handle")))[0];
    return found && (await found.isDisplayed()) ? found : null;
  }, 5000, "the resize handle");
  const box = await handle.getRect();
  const hx = Math.round(box.x + box.width / 2);
  const hy = Math.round(box.y + Math.min(box.height / 2, 10));
  await driver
    .actions()
    .move({ origin: Origin.VIEWPORT, x: hx, y: hy })
    .press()
    .move({ origin: Origin.VIEWPORT, x: hx + 40, y: hy })
    .move({ origin: Origin.VIEWPORT, x: hx + 80, y: hy })
    .release()
    .perform();
  const notice = await waitFor(async () => (await driver.findElements(By.css(".editor-notice")))[0], 5000, "the resize notice");
  // The right-aligned column loses its alignment in the advanced table, and the notice says so.
  assert.match(await notice.getText(), /Column widths saved · centered \/ right-aligned columns are now left-aligned · Undo restores|列宽已保存/);
  await waitFor(async () => (await driver.findElements(By.css(".vesk-advanced-table-view table"))).length === 1, 5000, "the advanced table's view").catch(async (err) => {
    throw new Error(err.message + (await driver.executeScript("return [...document.querySelector(arguments[0]).children].map((c) => c.outerHTML.slice(0, 300)).join('\\n')", EDITOR)));
  });

  const advanced = await saveChanged(driver, file, withRow, "the save of the advanced table");
  assert.ok(advanced.startsWith(head + '<table data-vesk-table="1">\n  <colgroup>\n'), JSON.stringify(advanced));
  assert.ok(advanced.endsWith("</table>" + tail), JSON.stringify(advanced));
  const widths = [...advanced.matchAll(/data-vesk-width="(\d+)"/g)].map((m) => Number(m[1]));
  assert.equal(widths.length, 2);
  assert.equal(widths[0] + widths[1], 10000);
  assert.ok(widths[0] > widths[1], `the first column grew: ${widths}`);
  assert.match(advanced, /<tr><td><p>alpha<\/p><\/td><td><p>12<\/p><\/td><\/tr>\n {4}<tr><td><p><\/p><\/td><td><p><\/p><\/td><\/tr>/);

  // One Undo: the pipe table with its added row, byte for byte as saved before the resize.
  // The resize gave the editor the focus back.
  await pressWithControl(driver, "z");
  await waitFor(async () => (await driver.findElements(By.css(`${EDITOR} table:not([data-vesk-table]) tr`))).length === 3, 5000, "the pipe table back");
  await saveChanged(driver, file, advanced, "the save after Undo");
  assert.equal(read(file), withRow);
});
