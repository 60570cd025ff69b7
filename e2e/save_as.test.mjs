import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { By, startApp, tempDir, waitFor, waitForFileChooser, waitForPage, xdotool } from "./harness.mjs";

const ADVANCED = [
  "# Quarterly notes",
  "",
  "Intro paragraph.",
  "",
  "1. first",
  "2. second",
  "",
  '<table data-vesk-table="1">',
  "  <colgroup>",
  '    <col data-vesk-width="5000">',
  '    <col data-vesk-width="5000">',
  "  </colgroup>",
  "  <thead>",
  "    <tr><th><p>Region</p></th><th><p>Total</p></th></tr>",
  "  </thead>",
  "  <tbody>",
  "    <tr><td><p>North</p></td><td><p>42</p></td></tr>",
  "  </tbody>",
  "</table>",
  "",
].join("\n");

async function openedPath(driver) {
  return driver.executeScript("return document.querySelector('.vesk-bar__title')?.textContent ?? ''");
}

async function busy(driver) {
  return driver.executeScript("return !!document.querySelector('.vesk-busy')");
}

// Picks a format from the top bar's save-as menu.
async function chooseSaveAs(driver, ext) {
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-action=save-as]"))).length > 0, 10000, "the save-as button");
  await driver.executeScript("document.querySelector('[data-vesk-action=save-as]').click()");
  await waitFor(
    async () =>
      driver.executeScript(
        "const item = [...document.querySelectorAll('.vesk-topbar__save-as-menu [role=menuitem]')].find((b) => b.textContent.trim().endsWith('.' + arguments[0])); if (!item) return false; item.click(); return true;",
        ext,
      ),
    10000,
    `the .${ext} entry`,
  );
}

// Answers the GTK save dialog with a full path.
async function answerSaveDialog(env, target) {
  const xdo = (...args) => xdotool(env, ...args);
  const dialog = await waitForFileChooser(env, "the save dialog");
  xdo("windowfocus", dialog);
  await new Promise((r) => setTimeout(r, 300));
  xdo("key", "--window", dialog, "ctrl+a");
  xdo("type", "--window", dialog, target);
  await new Promise((r) => setTimeout(r, 300));
  xdo("key", "--window", dialog, "Return");
}

async function openMarkdown(dir, name = "notes.md") {
  const file = path.join(dir, name);
  fs.writeFileSync(file, ADVANCED);
  const app = await startApp({ dir, args: [file] });
  await waitForPage(app.driver);
  await waitFor(async () => (await openedPath(app.driver)) === file, 15000, "the document to open");
  return { app, file };
}

test("an advanced Markdown document saved as text: the loss preview, Continue, the text file opened", async (t) => {
  const dir = tempDir();
  const { app } = await openMarkdown(dir);
  t.after(app.quit);
  const { driver, env } = app;

  await chooseSaveAs(driver, "txt");
  await waitFor(async () => (await driver.findElements(By.css("[data-vesk-export-loss-preview='1']"))).length === 1, 10000, "the loss preview");
  const losses = await driver.executeScript("return [...document.querySelectorAll('[data-vesk-loss]')].map((l) => l.getAttribute('data-vesk-loss'))");
  assert.deepEqual(losses, ["vesk-editability", "table-geometry"]);
  assert.equal(await driver.executeScript("return document.querySelector('[data-vesk-export-loss-preview]').getAttribute('role')"), "dialog");

  await driver.executeScript("document.querySelector('.vesk-export-loss__continue').click()");
  const target = path.join(dir, "notes.txt");
  await answerSaveDialog(env, target);
  await waitFor(() => fs.existsSync(target) && fs.readFileSync(target, "utf8").includes("North"), 15000, "the text file");
  const text = fs.readFileSync(target, "utf8");
  assert.match(text, /^Quarterly notes\n/);
  assert.ok(!text.includes("<table"), text);
  assert.ok(text.includes("Region") && text.includes("42"), text);
  await waitFor(async () => (await openedPath(driver)) === target, 15000, "the text file to open");
  assert.equal(await busy(driver), false);
  assert.equal((await driver.findElements(By.css("[data-vesk-export-loss-preview]"))).length, 0);
});

test("a Markdown document saved as Word reads as headings and numbered lists outside", async (t) => {
  const dir = tempDir();
  const { app } = await openMarkdown(dir);
  t.after(app.quit);
  const { driver, env } = app;

  await chooseSaveAs(driver, "docx");
  const target = path.join(dir, "notes.docx");
  await answerSaveDialog(env, target);
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 20000, "the Word file");
  await waitFor(async () => (await openedPath(driver)) === target, 20000, "the Word file to open");
  assert.equal(await busy(driver), false);

  execFileSync("soffice", ["--headless", "--convert-to", "txt:Text", "--outdir", dir, target], { env: { ...process.env, HOME: path.join(dir, "lo-home") }, stdio: "ignore" });
  const lines = fs.readFileSync(path.join(dir, "notes.txt"), "utf8").replace(/^\uFEFF/, "").split(/\r?\n/).map((l) => l.trim());
  assert.ok(lines.includes("Quarterly notes"), lines.join("|"));
  assert.ok(lines.includes("1. first") && lines.includes("2. second"), lines.join("|"));
  const styles = execFileSync("/usr/bin/python3", ["-c", "import sys, docx\nprint([p.style.name for p in docx.Document(sys.argv[1]).paragraphs][0])", target], { encoding: "utf8" });
  assert.equal(styles.trim(), "Heading 1");
});

test("a Markdown document saved as a snapshot PDF: A4 pages, one 1800-pixel JPEG each", async (t) => {
  const dir = tempDir();
  const { app } = await openMarkdown(dir);
  t.after(app.quit);
  const { driver, env } = app;

  await chooseSaveAs(driver, "pdf");
  const target = path.join(dir, "notes.pdf");
  await answerSaveDialog(env, target);
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 60000, "the PDF");
  await waitFor(async () => (await openedPath(driver)) === target, 30000, "the PDF to open");
  assert.equal(await busy(driver), false);

  const info = execFileSync("pdfinfo", [target], { encoding: "utf8" });
  assert.match(info, /Page size:\s+595\.2\d? x 841\.8\d? pts \(A4\)/);
  const pages = Number(/Pages:\s+(\d+)/.exec(info)[1]);
  assert.ok(pages >= 1);
  const images = execFileSync("pdfimages", ["-list", target], { encoding: "utf8" }).trim().split("\n").slice(2);
  assert.equal(images.length, pages);
  for (const row of images) {
    const cols = row.trim().split(/\s+/);
    assert.equal(cols[3], "1800", row);
    assert.equal(cols[8], "jpeg", row);
  }
});
