import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, editOpenMarkdown, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

function fileHolds(file, expected) {
  try {
    return fs.readFileSync(file, "utf8") === expected;
  } catch {
    return false;
  }
}

async function paragraph(driver, start) {
  return driver.findElement(By.xpath(`//div[contains(@class,'ProseMirror')]/p[starts-with(., '${start}')]`));
}

// The centre of the handle's block entry, in the window, once the handle stands beside the paragraph that
// starts with `start`.
async function handleOf(driver, start) {
  const block = await paragraph(driver, start);
  let nudge = 0;
  return waitFor(
    async () => {
      // The framework places the handle on pointer moves over a block.
      await driver.actions().move({ origin: block, x: (nudge++ % 3) * 4 - 4 }).perform();
      await new Promise((r) => setTimeout(r, 100));
      return driver.executeScript(
        `const handle = document.querySelector('.milkdown-block-handle');
         const entry = handle?.querySelectorAll(':scope > .operation-item')[1];
         if (!entry || handle.dataset.show !== 'true') return null;
         const e = entry.getBoundingClientRect(), b = arguments[0].getBoundingClientRect();
         const y = e.top + e.height / 2;
         if (!(e.height > 0 && y > b.top && y < b.bottom)) return null;
         return { x: Math.round(e.left + e.width / 2), y: Math.round(e.top + e.height / 2) };`,
        block,
      );
    },
    8000,
    `the handle beside "${start}"`,
  );
}

async function clickHandle(driver, start, modifier) {
  const at = await handleOf(driver, start);
  await driver.actions().keyDown(modifier).move(at).press().release().keyUp(modifier).perform();
  await new Promise((r) => setTimeout(r, 150));
}

// The texts of the blocks shown as selected.
const selected = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.ProseMirror > .block-selected-multi, .ProseMirror > .block-selected-single')].map((e) => e.textContent)");

test("blocks chosen with Ctrl- and Shift-clicks on their handles are dragged below the last block, saved, and undone", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "blocks.md");
  const original = "# Blocks\n\nFirst block.\n\nSecond *block*.\n\nThird   block.\n\n* fourth\n* list\n\nLast block.\n";
  fs.writeFileSync(file, original);
  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  let before = [];
  for (const [start, modifier, expected] of [
    ["First", Key.CONTROL, ["First block."]],
    ["Second", Key.SHIFT, ["First block.", "Second block."]],
    ["Third", Key.SHIFT, ["First block.", "Second block.", "Third   block."]],
  ]) {
    // A click the window never saw (the selection exactly as before) is made again; any other outcome counts.
    for (let attempt = 0; ; attempt++) {
      await clickHandle(driver, start, modifier);
      const shown = await waitFor(async () => JSON.stringify(await selected(driver)) === JSON.stringify(expected), 5000, "").then(
        () => true,
        () => false,
      );
      if (shown) break;
      const now = await selected(driver);
      if (attempt === 2 || JSON.stringify(now) !== JSON.stringify(before)) {
        throw new Error(`${expected.length} selected blocks expected: ${JSON.stringify(now)}`);
      }
    }
    before = expected;
  }
  assert.equal(await driver.executeScript("return document.querySelectorAll('.editor-block-selection-overlay.is-multi').length"), 3);

  // Drag the middle one of them into the lower half of the last block.
  const at = await handleOf(driver, "Second");
  const below = await driver.executeScript("const r = arguments[0].getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - r.height / 4) };", await paragraph(driver, "Last"));
  await driver
    .actions()
    .move(at)
    .press()
    .move({ x: at.x, y: at.y + 12, duration: 100 })
    .move({ ...below, duration: 400 })
    .pause(200)
    .release()
    .perform();
  const moved = "# Blocks\n\n* fourth\n* list\n\nLast block.\n\nFirst block.\n\nSecond *block*.\n\nThird   block.\n";
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.editor-block-drag-ghost, .editor-block-drop-line')")) === null, 5000, "the drag to end");
  assert.deepEqual(await selected(driver), []);

  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => fileHolds(file, moved), 15000, "the moved blocks on disk").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fs.readFileSync(file, "utf8"))}`);
  });

  await driver.actions().keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
  await new Promise((r) => setTimeout(r, 300));
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => fileHolds(file, original), 15000, "the original bytes after undo").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fs.readFileSync(file, "utf8"))}`);
  });
});
