// The Word view in the real program: words changed in the body and the footer are saved with every other
// entry of the package byte for byte as it was, LibreOffice reads the new words, and the program shows them
// again; a change of structure is refused with the file untouched; a hostile document runs nothing and
// navigates nowhere. The large-package case needs `tests/fixtures/office/make-word.sh large` (made on demand
// into bench/out/office, git-ignored) and the native part index.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, repoRoot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

const FIXTURES = path.join(repoRoot, "tests/fixtures/office");

function copyFixture(name, dir) {
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(FIXTURES, name), file);
  return file;
}

// Each entry's raw bytes (local header, data and descriptor) by name, from the central directory.
function rawEntries(bytes) {
  const u16 = (o) => bytes.readUInt16LE(o);
  const u32 = (o) => bytes.readUInt32LE(o);
  let end = bytes.length - 22;
  while (end >= 0 && u32(end) !== 0x06054b50) end--;
  const count = u16(end + 10);
  let at = u32(end + 16);
  const entries = [];
  for (let i = 0; i < count; i++) {
    const nameLength = u16(at + 28);
    entries.push({ name: bytes.subarray(at + 46, at + 46 + nameLength).toString("utf8"), offset: u32(at + 42) });
    at += 46 + nameLength + u16(at + 30) + u16(at + 32);
  }
  const directory = u32(end + 16);
  const sorted = [...entries].sort((a, b) => a.offset - b.offset);
  const map = new Map();
  for (const e of entries) {
    const next = sorted.find((x) => x.offset > e.offset)?.offset ?? directory;
    map.set(e.name, Buffer.from(bytes.subarray(e.offset, next)));
  }
  return map;
}

async function menu(driver, id) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', arguments[0])", id);
}

async function openWord(driver) {
  await waitForPage(driver);
  await waitFor(async () => (await driver.findElements(By.css(".vesk-docx-paper section.docx[data-vesk-docx-page]"))).length > 0, 30000, "the Word pages");
}

async function startEditing(driver) {
  await menu(driver, "toggle_edit");
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-docx-paper')?.contentEditable")) === "true", 10000, "the editable paper");
}

// Selects `word` inside the first text node of the paper (or of its footers) that holds `context`.
async function selectWord(driver, context, word, where = ".vesk-docx-paper") {
  const found = await driver.executeScript(
    `const root = document.querySelector(arguments[0]);
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const at = n.nodeValue.indexOf(arguments[1]);
       if (at < 0) continue;
       const start = at + arguments[1].indexOf(arguments[2]);
       root.closest('.vesk-docx-paper')?.focus();
       const range = document.createRange();
       range.setStart(n, start);
       range.setEnd(n, start + arguments[2].length);
       const sel = getSelection();
       sel.removeAllRanges();
       sel.addRange(range);
       n.parentElement.scrollIntoView({ block: "center" });
       return true;
     }
     return false;`,
    where,
    context,
    word,
  );
  assert.ok(found, `no text "${context}" in ${where}`);
}

async function saveState(driver) {
  return driver.executeScript("return document.querySelector('[data-save-state]')?.getAttribute('data-save-state') ?? ''");
}

async function paperText(driver) {
  return driver.executeScript("return document.querySelector('.vesk-docx-paper')?.textContent ?? ''");
}

// The rich fixture open in a fresh app, in editing mode, with "bravo" selected in its first line.
async function editRichAtBravo(t) {
  const dir = tempDir();
  const file = copyFixture("word-rich.docx", dir);
  const before = fs.readFileSync(file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver } = app;
  await openWord(driver);
  await startEditing(driver);
  await selectWord(driver, "alpha bravo charlie", "bravo");
  return { dir, file, before, app, driver };
}

test("words changed in the body and the footer are saved with every other entry untouched", async (t) => {
  const { dir, file, before, app, driver } = await editRichAtBravo(t);
  await driver.actions().sendKeys("zulu").perform();
  await selectWord(driver, "Footer line lima", "lima", ".vesk-docx-paper footer");
  await driver.actions().sendKeys("mike").perform();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => !fs.readFileSync(file).equals(before), 20000, "the saved file");
  await waitFor(async () => (await saveState(driver)) === "saved", 10000, "the saved state");

  const after = fs.readFileSync(file);
  const a = rawEntries(before);
  const b = rawEntries(after);
  assert.deepEqual([...b.keys()], [...a.keys()]);
  const changed = [...a.keys()].filter((n) => !a.get(n).equals(b.get(n)));
  assert.equal(changed.length, 2, `changed entries: ${changed}`);
  assert.ok(changed.includes("word/document.xml"));
  assert.ok(changed.some((n) => /^word\/footer\d+\.xml$/.test(n)));

  const out = path.join(dir, "fodt");
  execFileSync("soffice", ["--headless", "--convert-to", "fodt", "--outdir", out, file], { stdio: "ignore", env: { ...process.env, HOME: dir } });
  const fodt = fs.readFileSync(path.join(out, "word-rich.fodt"), "utf8");
  assert.ok(fodt.includes("alpha zulu charlie"), "the body word in LibreOffice");
  assert.ok(fodt.includes("Footer line mike"), "the footer word in LibreOffice");
  await app.quit();

  const again = await startApp({ dir, args: [file] });
  t.after(again.quit);
  await openWord(again.driver);
  const text = await paperText(again.driver);
  assert.ok(text.includes("alpha zulu charlie") && text.includes("Footer line mike"), "the new words shown again");
});

test("a typed line break is a change of structure: not saved, the file unchanged", async (t) => {
  const { dir, file, before, app, driver } = await editRichAtBravo(t);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(
    async () => /Not saved|未保存/.test(await driver.executeScript("return document.querySelector('[data-vesk-save-message]')?.textContent ?? ''")),
    20000,
    "the not-saved message",
  );
  execFileSync("cmp", [file, path.join(FIXTURES, "word-rich.docx")]);
  assert.ok(fs.readFileSync(file).equals(before));
});

function filesNamed(root, name) {
  const found = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name === name) found.push(p);
    }
  };
  walk(root);
  return found;
}

test("a hostile document runs no script and its javascript: link navigates nowhere", async (t) => {
  const dir = tempDir();
  const file = copyFixture("word-hostile.docx", dir);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver } = app;
  await openWord(driver);
  const pageUrl = await driver.getCurrentUrl();
  const frame = await driver.executeScript("const f = document.querySelector('.vesk-docx-paper iframe'); return f && [f.getAttribute('sandbox'), f.getAttribute('srcdoc')]");
  assert.ok(frame, "the altChunk frame");
  assert.equal(frame[0], "");
  assert.ok(frame[1].startsWith('<meta http-equiv="Content-Security-Policy"'));
  const link = await driver.findElement(By.xpath("//a[normalize-space(.)='click me']"));
  assert.equal(await link.getAttribute("href"), null);
  await link.click();
  // The page is still ours and still answers, and the frame had its time to run what it holds.
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-docx-paper iframe')?.contentDocument === null")) === true, 10000, "the opaque frame");
  assert.equal(await driver.getCurrentUrl(), pageUrl);
  assert.ok((await paperText(driver)).includes("Hostile document"));
  assert.deepEqual(filesNamed(dir, "hostile-ran"), []);
});

const LARGE = path.join(repoRoot, "bench/out/office/large.docx");

// Making the package, reading it back for the save and writing it take minutes on a loaded machine; the
// limit only guards against a hang.
test("a 300 MiB package opens from its part index, fetches only the pictures in view and saves an edit", { timeout: 900_000 }, async (t) => {
  if (!fs.existsSync(LARGE)) {
    fs.mkdirSync(path.dirname(LARGE), { recursive: true });
    execFileSync(path.join(FIXTURES, "make-word.sh"), ["large", path.dirname(LARGE)], { stdio: "inherit" });
  }
  const dir = tempDir();
  const file = path.join(dir, "large.docx");
  fs.copyFileSync(LARGE, file);
  const before = fs.readFileSync(file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver } = app;
  await openWord(driver);
  // The web view keeps no resource timing for custom schemes: a lazy picture not yet fetched is one that is
  // not complete. The first picture shows; the last, pages below, is fetched only once scrolled to.
  const pictures = () => driver.executeScript("return [...document.querySelectorAll('.vesk-docx-paper img')].map((i) => [i.loading, i.complete, i.naturalWidth, i.src.startsWith('office:')])");
  await waitFor(async () => (await pictures())[0][2] > 0, 30000, "the first picture");
  const atOpen = await pictures();
  assert.equal(atOpen.length, 30);
  assert.ok(atOpen.every(([loading, , , office]) => loading === "lazy" && office));
  const fetched = atOpen.filter(([, complete]) => complete).length;
  assert.ok(fetched < 30 && !atOpen[29][1], `pictures fetched at open: ${fetched}`);
  await driver.executeScript("document.querySelectorAll('.vesk-docx-paper img')[29].scrollIntoView()");
  await waitFor(async () => (await pictures())[29][2] > 0, 30000, "the last picture once in view");
  await driver.executeScript("document.querySelector('.vesk-docx-paper section.docx').scrollIntoView()");

  await startEditing(driver);
  await selectWord(driver, "alpha bravo charlie", "bravo");
  await driver.actions().sendKeys("zulu").perform();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(async () => (await saveState(driver)) === "saved", 120000, "the saved large package");
  const a = rawEntries(before);
  const b = rawEntries(fs.readFileSync(file));
  const changed = [...a.keys()].filter((n) => !a.get(n).equals(b.get(n)));
  assert.deepEqual(changed, ["word/document.xml"]);

  await app.quit();

  // Changed on disk after the open: the save is refused with the source-changed text, the file untouched.
  const second = await startApp({ dir, args: [file] });
  t.after(second.quit);
  await openWord(second.driver);
  await startEditing(second.driver);
  await selectWord(second.driver, "alpha zulu charlie", "charlie");
  await second.driver.actions().sendKeys("delta").perform();
  fs.appendFileSync(file, Buffer.from([0]));
  const onDisk = fs.readFileSync(file);
  await second.driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(
    async () => /原文件已变化|Source changed/.test(await second.driver.executeScript("return document.querySelector('[data-vesk-save-message]')?.textContent ?? ''")),
    120000,
    "the source-changed refusal",
  );
  assert.ok(fs.readFileSync(file).equals(onDisk));
});
