import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, repoRoot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

const SHEETS = path.join(repoRoot, "tests", "fixtures", "office", "sheets");

// Opens a copy of one of the workbook fixtures; the app quits when the test ends.
async function openWorkbook(t, name, dir = tempDir()) {
  const file = path.join(dir, name);
  if (!fs.existsSync(file)) fs.copyFileSync(path.join(SHEETS, name), file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  await waitForPage(app.driver);
  await app.driver.wait(() => app.driver.executeScript("return !!document.querySelector('.xlsx-host td[data-addr]')"), 60000, "the sheet's table");
  return { ...app, file };
}

async function menu(driver, id) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', arguments[0])", id);
}

async function startEditing(driver) {
  await menu(driver, "toggle_edit");
  await waitFor(async () => driver.executeScript("return !!document.querySelector('.xlsx-host.editing .cv[contenteditable=true]')"), 30000, "editable cells");
}

// Replaces a cell's text the way a person does: click into it, select its text, type.
async function typeInto(driver, address, text) {
  // Found and focused in one script: the table may swap a block of rows between a lookup and its use.
  const css = `.xlsx-host [data-addr="${address}"] .cv`;
  await waitFor(
    () =>
      driver.executeScript(
        "const cv = document.querySelector(arguments[0]); if (!cv) return false; cv.focus(); const r = document.createRange(); r.selectNodeContents(cv); const s = getSelection(); s.removeAllRanges(); s.addRange(r); return document.activeElement === cv;",
        css,
      ),
    10000,
    `cell ${address}`,
  );
  await driver.actions().sendKeys(text).perform();
}

// Types into a cell until it shows the text: a block of rows swapped in between the focus and the keys (edit mode
// still coming in, under load) leaves the keys nowhere, which a person would see and type again.
async function typeUntilShown(driver, address, text) {
  const shows = () =>
    driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", `.xlsx-host [data-addr="${address}"] .cv`);
  for (let attempt = 1; ; attempt++) {
    await typeInto(driver, address, text);
    try {
      await waitFor(async () => (await shows()) === text, 10000, `cell ${address} showing ${text}`);
      return;
    } catch (err) {
      if (attempt >= 3) throw err;
    }
  }
}

// Saves once the window shows the edit as unsaved: a Ctrl+S that comes before the cell's edit has reached the
// document saves nothing.
async function save(driver, file, before) {
  await waitFor(
    async () => (await driver.executeScript("return document.querySelector('[data-save-state]')?.getAttribute('data-save-state') ?? ''")) === "modified",
    15000,
    "the unsaved edit",
  );
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => !fs.readFileSync(file).equals(before), 60000, "the saved workbook");
}

// Each entry's name, CRC and raw (compressed) bytes as stored, by Python's zipfile.
function rawEntries(file) {
  const out = execFileSync(
    "python3",
    [
      "-c",
      `import sys, zipfile, struct, hashlib, json
z = zipfile.ZipFile(sys.argv[1]); f = open(sys.argv[1], "rb"); res = {}
for i in z.infolist():
    f.seek(i.header_offset); h = f.read(30); n, e = struct.unpack("<HH", h[26:30])
    f.seek(i.header_offset + 30 + n + e); res[i.filename] = hashlib.sha256(f.read(i.compress_size)).hexdigest()
print(json.dumps(res))`,
      file,
    ],
    { encoding: "utf8" },
  );
  return JSON.parse(out);
}

// LibreOffice's reading of the first sheet, as CSV in UTF-8 (filter options: comma, quote, character set 76).
function libreOfficeCsv(file) {
  const dir = tempDir("vesk-lo-");
  execFileSync("soffice", ["--headless", "--convert-to", 'csv:Text - txt - csv (StarCalc):44,34,76', "--outdir", dir, file], { env: { ...process.env, HOME: dir }, stdio: "ignore", timeout: 120000 });
  return fs.readFileSync(path.join(dir, path.basename(file).replace(/\.[^.]+$/, ".csv")), "utf8");
}

function debugLogText(dir) {
  const found = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === "nolt-debug.log") found.push(fs.readFileSync(p, "utf8"));
    }
  };
  walk(dir);
  return found.join("\n");
}

test("a number and a text edit save into that sheet's part only, LibreOffice reads them, and reopening shows them", async (t) => {
  const dir = tempDir();
  const { driver, file } = await openWorkbook(t, "features.xlsx", dir);
  const before = fs.readFileSync(file);
  const rawBefore = rawEntries(file);
  await startEditing(driver);
  await typeUntilShown(driver, "B2", "15");
  await typeUntilShown(driver, "A3", "bêta");
  await save(driver, file, before);
  const rawAfter = rawEntries(file);
  assert.deepEqual(Object.keys(rawAfter), Object.keys(rawBefore));
  const changed = Object.keys(rawBefore).filter((n) => rawBefore[n] !== rawAfter[n]).sort();
  assert.deepEqual(changed, ["xl/workbook.xml", "xl/worksheets/sheet1.xml"]);
  const csv = libreOfficeCsv(file);
  assert.match(csv, /^alpha,15,/m);
  assert.match(csv, /^bêta,20,/m);
  await driver.quit();

  const again = await openWorkbook(t, "features.xlsx", dir);
  const shown = await again.driver.executeScript(
    "return ['B2','A3'].map((a) => document.querySelector('.xlsx-host [data-addr=\"' + a + '\"] .cv')?.textContent)",
  );
  assert.deepEqual(shown, ["15", "bêta"]);
});

test("an edit inside a shared formula saves through the library, which LibreOffice still reads", async (t) => {
  const { driver, file, dir } = await openWorkbook(t, "shared-formula.xlsx");
  const before = fs.readFileSync(file);
  await startEditing(driver);
  await typeUntilShown(driver, "B8", "7");
  await save(driver, file, before);
  await waitFor(() => /xlsx package patch fallback:/.test(debugLogText(dir)), 15000, "the fallback in the debug log");
  assert.match(libreOfficeCsv(file), /^alpha,10,/m);
});

test("an .xls edit saves through the library and reads back in LibreOffice", async (t) => {
  const { driver, file } = await openWorkbook(t, "features.xls");
  const before = fs.readFileSync(file);
  await startEditing(driver);
  await typeUntilShown(driver, "B3", "21");
  await save(driver, file, before);
  assert.match(libreOfficeCsv(file), /^beta,21,/m);
});

test("2,500 rows show as three pages; with a picture as one page with only the rows near the view in the page", async (t) => {
  const plain = await openWorkbook(t, "rows-2500.xlsx");
  await plain.driver.wait(() => plain.driver.executeScript("return document.querySelectorAll('.xlsx-paging option').length === 3"), 30000, "three pages");
  const labels = await plain.driver.executeScript("return [...document.querySelectorAll('.xlsx-paging option')].map((o) => o.textContent)");
  assert.equal(labels.length, 3);
  assert.match(labels[2], /2001.2500/);
  await plain.quit();

  const pictured = await openWorkbook(t, "rows-2500-picture.xlsx");
  const { driver } = pictured;
  await driver.wait(() => driver.executeScript("return !!document.querySelector('.xlsx-drawing-image')"), 30000, "the picture");
  // The whole sheet is laid out once the look model is in: every row in some block.
  await driver.wait(() => driver.executeScript("return document.querySelectorAll('.xlsx-host tbody[data-block]').length >= 12"), 30000, "the sheet laid out whole");
  const state = await driver.executeScript(
    "return { pages: document.querySelectorAll('.xlsx-paging option').length, blocks: document.querySelectorAll('.xlsx-host tbody[data-block]').length, rows: document.querySelectorAll('.xlsx-host tbody tr:not(.xlsx-spacer)').length }",
  );
  assert.equal(state.pages, 0);
  assert.ok(state.blocks >= 12, `all 2,500 rows are laid out as blocks (${state.blocks})`);
  assert.ok(state.rows < 2_000, `only rows near the view are in the page (${state.rows})`);
  // Scrolled to the end, the last row comes in and the first ones leave.
  await driver.executeScript("const h = document.querySelector('.xlsx-host'); h.scrollTop = h.scrollHeight;");
  await driver.wait(() => driver.executeScript("return !!document.querySelector('.xlsx-host [data-addr=\"A2500\"]')"), 30000, "row 2500");
  await driver.wait(() => driver.executeScript("return !document.querySelector('.xlsx-host [data-addr=\"A10\"]')"), 30000, "row 10 gone");
});
