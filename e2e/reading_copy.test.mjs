// Copying out of a rendered Markdown preview: a selection across table cells reaches the system clipboard
// as the cells' texts joined by tabs, rows by line feeds, through the keyboard and the title bar's copy.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, startApp, tempDir, waitFor, waitForPage, callCommand } from "./harness.mjs";

const call = callCommand;

async function clipboardText(driver) {
  const r = await call(driver, "plugin:clipboard-manager|read_text");
  assert.equal(r.ok, true, r.body);
  return JSON.parse(r.body);
}

// Selects from `offset` characters into the cell holding `from` to `endOffset` characters into the cell
// holding `to`, as a pointer would, so the view takes it as its reading selection.
async function selectCells(driver, from, offset, to, endOffset) {
  await driver.executeScript(
    `const [from, offset, to, endOffset] = arguments;
     const cell = (text) => [...document.querySelectorAll(".md-theme-minimal td")].find((c) => c.textContent === text).firstChild;
     const range = document.createRange();
     range.setStart(cell(from), offset);
     range.setEnd(cell(to), endOffset);
     const selection = document.getSelection();
     selection.removeAllRanges();
     selection.addRange(range);
     document.querySelector(".md-theme-minimal").dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));`,
    from,
    offset,
    to,
    endOffset,
  );
}

test("copying across table cells of a Markdown preview gives tab-joined text", async (t) => {
  const dir = tempDir();
  const doc = path.join(dir, "table.md");
  fs.writeFileSync(
    doc,
    "# Numbers\n\n| one | two | three |\n|---|---|---|\n| alpha one | beta | gamma |\n| delta | epsilon two | zeta |\n",
  );
  const app = await startApp({ dir, args: [doc] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await waitFor(
    async () => (await driver.findElements(By.css(".md-theme-minimal td"))).length === 6,
    10000,
    "the preview's table",
  );

  await selectCells(driver, "alpha one", 0, "gamma", 5);
  await driver.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await clipboardText(driver)) === "alpha one\tbeta\tgamma", 5000, "the row on the clipboard");

  await call(driver, "plugin:clipboard-manager|write_text", { text: "-" });
  await selectCells(driver, "alpha one", 6, "epsilon two", 7);
  // The title bar shows its edit buttons while the pointer is over it.
  await driver.actions().move({ origin: await driver.findElement(By.css("[data-vesk-titlebar]")) }).perform();
  const copy = await driver.findElement(By.css("[data-vesk-edit=copy]"));
  await waitFor(
    async () => (await driver.executeScript("return getComputedStyle(arguments[0].parentElement).pointerEvents", copy)) === "auto",
    5000,
    "the title bar's edit buttons",
  );
  await driver.actions().move({ origin: copy }).click().perform();
  await waitFor(
    async () => (await clipboardText(driver)) === "one\tbeta\tgamma\ndelta\tepsilon",
    5000,
    "the partial cells on the clipboard",
  );
});
