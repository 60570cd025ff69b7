import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { answerSaveChooser, By, repoRoot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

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
const answerSaveDialog = (env, target) => answerSaveChooser(env, target);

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

// The first page of a PDF drawn at 72 dpi (a pixel a point): width, height and a pixel reader.
function firstPagePixels(pdf, dir) {
  const stem = path.join(dir, "page");
  execFileSync("pdftoppm", ["-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, stem]);
  const data = fs.readFileSync(`${stem}.ppm`);
  const [, w, h] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 50).toString("latin1")).map(Number);
  const start = data.length - w * h * 3;
  return { w, h, at: (x, y) => [...data.subarray(start + (y * w + x) * 3, start + (y * w + x) * 3 + 3)] };
}

test("a Markdown PDF page shows the document's local picture, and the column's background runs between its blocks", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "pictures.md");
  execFileSync("convert", ["-size", "300x150", "xc:#d00000", path.join(dir, "red.png")]);
  fs.writeFileSync(file, "# Pictures\n\nFirst paragraph.\n\n![red](red.png)\n\nSecond paragraph.\n\n- one\n- two\n\nThird paragraph.\n");
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await openedPath(driver)) === file, 15000, "the document to open");

  await chooseSaveAs(driver, "pdf");
  const target = path.join(dir, "pictures.pdf");
  await answerSaveDialog(env, target);
  await waitFor(async () => fs.existsSync(target) && fs.statSync(target).size > 0 && !(await busy(driver)), 60000, "the PDF");
  const page = firstPagePixels(target, dir);

  // The picture: 300 × 150 CSS pixels at 595.28 / 900 points each, give or take the JPEG's edges.
  let red = 0;
  for (let y = 0; y < page.h; y++) for (let x = 0; x < page.w; x++) {
    const [r, g, b] = page.at(x, y);
    if (r > 170 && g < 80 && b < 80) red++;
  }
  assert.ok(red > 0.8 * (300 * 150 * (595.28 / 900) ** 2), `red pixels: ${red}`);

  // Down the column's left padding (40 CSS pixels in): the paper above the column, then the column's own
  // background without a break until the column ends, never the paper again in between.
  const paper = page.at(1, 1);
  const x = Math.round(40 * (595.28 / 900));
  const near = (p, q) => p.every((v, i) => Math.abs(v - q[i]) <= 4);
  const runs = [];
  for (let y = 0; y < page.h; y++) {
    const kind = near(page.at(x, y), paper) ? "paper" : "column";
    if (runs.at(-1) !== kind) runs.push(kind);
  }
  assert.deepEqual(runs, ["paper", "column", "paper"]);
});

test("a Markdown document saved as standalone HTML asks the network for nothing and shows its callout label", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "page.md");
  execFileSync("convert", ["-size", "40x20", "xc:#3366cc", path.join(dir, "pic.png")]);
  fs.writeFileSync(file, "# Page\n\n> [!NOTE]\n> Remember this.\n\n![pic](pic.png)\n\n$$x^2$$\n\n```js\nconst a = 1;\n```\n");
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await openedPath(driver)) === file, 15000, "the document to open");

  await chooseSaveAs(driver, "html");
  const target = path.join(dir, "page.html");
  await answerSaveDialog(env, target);
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 20000, "the HTML file");
  await waitFor(async () => (await openedPath(driver)) === target, 20000, "the HTML file to open");
  assert.equal(await busy(driver), false);
  const html = fs.readFileSync(target, "utf8");
  assert.match(html, /<img [^>]*src="data:image\/png;base64,/);

  const seen = JSON.parse(
    execFileSync("/usr/bin/python3", [path.join(repoRoot, "e2e", "tools", "bare_page_check.py"), target], { env, encoding: "utf8", timeout: 60000 }).trim().split("\n").pop(),
  );
  assert.deepEqual(seen.httpRequests, []);
  assert.equal(seen.scripts, 0);
  assert.equal(seen.label, '"ℹ️  笔记"');
});

// A PDF of `pages` pages made by LibreOffice: one numbered paragraph a page.
function libreOfficePdf(dir, name, pages) {
  const body = Array.from({ length: pages }, (_, i) => `<text:p text:style-name="${i ? "P1" : "Standard"}">Page ${i + 1}</text:p>`).join("");
  fs.writeFileSync(
    path.join(dir, `${name}.fodt`),
    `<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles><style:style style:name="P1" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles><office:body><office:text>${body}</office:text></office:body></office:document>`,
  );
  execFileSync("soffice", ["--headless", "--convert-to", "pdf", "--outdir", dir, path.join(dir, `${name}.fodt`)], { env: { ...process.env, HOME: path.join(dir, "lo-home") }, stdio: "ignore" });
  const pdf = path.join(dir, `${name}.pdf`);
  assert.match(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }), new RegExp(`Pages:\\s+${pages}\\n`));
  return pdf;
}

for (const { pages, names } of [
  { pages: 120, names: [...Array.from({ length: 50 }, (_, i) => `page-${String(i + 1).padStart(2, "0")}.png`), "README.txt"] },
  { pages: 9, names: Array.from({ length: 9 }, (_, i) => `page-${i + 1}.png`) },
]) {
  test(`a ${pages}-page PDF saved as page pictures gives ${names[0]} to ${names.at(-1)}`, async (t) => {
    const dir = tempDir();
    const pdf = libreOfficePdf(dir, `doc${pages}`, pages);
    const app = await startApp({ dir, args: [pdf] });
    t.after(app.quit);
    const { driver, env } = app;
    await waitForPage(driver);
    await waitFor(async () => (await openedPath(driver)) === pdf, 15000, "the PDF to open");

    await chooseSaveAs(driver, "zip");
    const target = path.join(dir, `pages${pages}.zip`);
    await answerSaveDialog(env, target);
    await waitFor(async () => fs.existsSync(target) && !(await busy(driver)), 240000, "the archive");
    const listed = execFileSync("unzip", ["-Z1", target], { encoding: "utf8" }).trim().split("\n");
    assert.deepEqual(listed, names);
    if (pages > 50) {
      const note = execFileSync("unzip", ["-p", target, "README.txt"], { encoding: "utf8" });
      assert.equal(note, "本 PDF 共 120 页，为防卡顿只导出了前 50 页 PNG。\n如需全部页面，请分段处理。\n");
    }
    const first = path.join(dir, "first.png");
    fs.writeFileSync(first, execFileSync("unzip", ["-p", target, names[0]]));
    assert.match(execFileSync("identify", [first], { encoding: "utf8" }), /PNG 119[01]x168[34] /);
  });
}

test("a HEIC picture saved as JPEG is a JPEG of its size", async (t) => {
  const dir = tempDir();
  const heic = path.join(dir, "photo.heic");
  execFileSync("convert", ["-size", "64x48", "gradient:red-blue", path.join(dir, "photo.png")]);
  execFileSync("heif-enc", ["-q", "80", "-o", heic, path.join(dir, "photo.png")], { stdio: "ignore" });
  const app = await startApp({ dir, args: [heic] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await openedPath(driver)) === heic, 15000, "the picture to open");

  await chooseSaveAs(driver, "jpg");
  const target = path.join(dir, "photo.jpg");
  await answerSaveDialog(env, target);
  await waitFor(async () => fs.existsSync(target) && fs.statSync(target).size > 0 && !(await busy(driver)), 30000, "the JPEG");
  assert.match(execFileSync("identify", [target], { encoding: "utf8" }), /JPEG 64x48 /);
});

test("in the dark theme every page of a Markdown PDF has the dark paper in its corners", async (t) => {
  const dir = tempDir();
  const { app } = await openMarkdown(dir);
  t.after(app.quit);
  const { driver, env } = app;
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");

  await chooseSaveAs(driver, "pdf");
  const target = path.join(dir, "dark.pdf");
  await answerSaveDialog(env, target);
  await waitFor(async () => fs.existsSync(target) && !(await busy(driver)), 60000, "the PDF");
  execFileSync("pdftoppm", ["-r", "30", "-png", target, path.join(dir, "dark")]);
  const pagesDrawn = fs.readdirSync(dir).filter((f) => /^dark-\d+\.png$/.test(f));
  assert.ok(pagesDrawn.length >= 1);
  for (const page of pagesDrawn) {
    const file = path.join(dir, page);
    const [w, h] = execFileSync("identify", ["-format", "%w %h", file], { encoding: "utf8" }).split(" ").map(Number);
    for (const [x, y] of [[1, 1], [w - 2, 1], [1, h - 2], [w - 2, h - 2]]) {
      const pixel = execFileSync("convert", [file, "-format", `%[hex:p{${x},${y}}]`, "info:"], { encoding: "utf8" }).trim();
      // The paper #1b1b19, give or take the rasteriser's rounding.
      const [r, g, b] = [0, 2, 4].map((i) => parseInt(pixel.slice(i, i + 2), 16));
      assert.ok(Math.abs(r - 0x1b) <= 3 && Math.abs(g - 0x1b) <= 3 && Math.abs(b - 0x19) <= 3, `${page} at ${x},${y}: ${pixel}`);
    }
  }
});

test("an HTML deck of three sections in source mode gives three landscape pages, and nothing of it runs", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "deck.html");
  fs.writeFileSync(
    file,
    '<!doctype html><html><head><meta http-equiv="refresh" content="0;url=https://example.com/"><style>section{width:1200px;height:640px;background:#fed}</style></head><body>' +
      '<section><h1>One</h1><img src="missing.png" onerror="parent.__ran = 1"></section><section><h1>Two</h1><a href="javascript:parent.__ran=2">x</a></section>' +
      '<section><h1>Three</h1><iframe srcdoc="<script>parent.parent.__ran = 3</script>"></iframe></section><script>parent.__ran = 4</script></body></html>',
  );
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await openedPath(driver)) === file, 15000, "the page to open");
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_source')");

  await chooseSaveAs(driver, "pdf");
  const target = path.join(dir, "deck.pdf");
  await answerSaveDialog(env, target);
  await waitFor(async () => fs.existsSync(target) && !(await busy(driver)), 60000, "the PDF");
  const info = execFileSync("pdfinfo", [target], { encoding: "utf8" });
  assert.match(info, /Pages:\s+3\n/);
  assert.match(info, /Page size:\s+841\.8\d? x 595\.2\d? pts/);
  assert.equal(await driver.executeScript("return window.__ran ?? 0"), 0);
  assert.equal(await driver.executeScript("return location.protocol"), "vesk:");
});

test("a web page in its visual view saved as Markdown takes the page the view holds", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "visual.html");
  fs.writeFileSync(file, "<!doctype html><html><body><h1>Visual heading</h1><p>Some <em>shown</em> text.</p></body></html>");
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitFor(async () => (await openedPath(driver)) === file, 15000, "the page to open");
  await waitFor(async () => (await driver.findElements(By.css("iframe.vesk-html-frame"))).length > 0, 15000, "the page's frame");

  await chooseSaveAs(driver, "md");
  const target = path.join(dir, "visual.md");
  await answerSaveDialog(env, target);
  await waitFor(async () => fs.existsSync(target) && !(await busy(driver)), 60000, "the Markdown file");
  const md = fs.readFileSync(target, "utf8");
  assert.match(md, /^# Visual heading$/m);
  assert.match(md, /Some \*shown\* text\./);
  assert.doesNotMatch(md, /data-vesk|vesk-agent/);
});
