import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { repoRoot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

const fixtures = path.join(repoRoot, "tests", "fixtures", "office");
const PACK_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Rewrites parts of a package with python3's zipfile (and lxml where a part is re-serialised), every other
// entry as it was.
function rewriteDeck(src, dest, script) {
  execFileSync("/usr/bin/python3", ["-c", `
import sys, zipfile
from lxml import etree
src, dest = sys.argv[1], sys.argv[2]
zin = zipfile.ZipFile(src)
parts = {i.filename: zin.read(i.filename) for i in zin.infolist()}
infos = zin.infolist()
${script}
with zipfile.ZipFile(dest, "w") as z:
    for i in infos:
        z.writestr(i, parts[i.filename], compress_type=zipfile.ZIP_DEFLATED)
`, src, dest]);
}

// Every entry's uncompressed bytes, by name, as Python's zipfile reads them.
function partsOf(file) {
  const out = execFileSync("/usr/bin/python3", ["-c", `
import base64, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()}))
`, file], { maxBuffer: 64 << 20, encoding: "utf8" });
  return Object.fromEntries(Object.entries(JSON.parse(out)).map(([n, b]) => [n, Buffer.from(b, "base64")]));
}

async function openDeck(t, file) {
  const app = await startApp({ dir: path.dirname(file), args: [file] });
  t.after(app.quit);
  await waitForPage(app.driver);
  return app;
}

function deckCopy(name = "deck.pptx") {
  const dir = tempDir();
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(fixtures, "deck.pptx"), file);
  return { dir, file };
}

async function waitShown(driver) {
  await driver.wait(
    () => driver.executeScript(`const v = document.querySelector(".vesk-pptx-view"); return v && v.dataset.readingCopy === "supported" && document.querySelectorAll(".pptx-preview-slide-wrapper").length === 30`),
    60000,
    "the 30 slides shown with their text",
  );
}

async function menu(driver, id) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', arguments[0])", id);
}

// Selects `word` inside the first text node of slide `slide` (0-based) holding `text`, then types over it.
async function replaceWord(driver, slide, text, word, typed) {
  const found = await driver.executeScript(
    `const [slide, text, word] = arguments;
     const root = document.querySelector(".pptx-preview-slide-wrapper-" + slide);
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       if (n.nodeValue === text) {
         const at = n.nodeValue.indexOf(word);
         const r = document.createRange();
         r.setStart(n, at);
         r.setEnd(n, at + word.length);
         n.parentElement.closest("[contenteditable=true]").focus();
         const s = getSelection();
         s.removeAllRanges();
         s.addRange(r);
         return true;
       }
     }
     return false;`,
    slide, text, word,
  );
  assert.ok(found, `"${text}" on slide ${slide + 1}`);
  await driver.actions().sendKeys(typed).perform();
}

async function editAndSave(driver, file, slide, text, word, typed) {
  await menu(driver, "toggle_edit");
  await driver.wait(() => driver.executeScript(`return document.querySelector(".vesk-pptx-view .doc-paper")?.contentEditable === "true"`), 10000, "the editable deck");
  const before = fs.readFileSync(file);
  await replaceWord(driver, slide, text, word, typed);
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await waitFor(() => !fs.readFileSync(file).equals(before), 20000, "the saved deck");
}

// The text of each page as LibreOffice reads the deck back. Its flat-XML export fails on a deck holding a
// video (the flat file cannot carry the media), so the pages come from the ODP's content.xml.
function slideTextsByLibreOffice(file, dir) {
  const out = path.join(dir, "lo");
  fs.mkdirSync(out, { recursive: true });
  execFileSync("soffice", ["--headless", "--convert-to", "odp", "--outdir", out, file], { stdio: "ignore", env: { ...process.env, HOME: dir } });
  const odp = path.join(out, path.basename(file).replace(/\.pptx$/, ".odp"));
  const xml = execFileSync("/usr/bin/python3", ["-c", "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('content.xml').decode())", odp], { encoding: "utf8", maxBuffer: 64 << 20 });
  return xml.split("<draw:page ").slice(1).map((p) => p.replace(/<[^>]+>/g, " ").replace(/&apos;/g, "'"));
}

function writeFontPack(dir) {
  const fonts = path.join(dir, "vesk-home", "pptx-fonts");
  fs.mkdirSync(fonts, { recursive: true });
  fs.copyFileSync(PACK_FONT, path.join(fonts, "vesk-pack.ttf"));
  fs.writeFileSync(path.join(fonts, "manifest.json"), JSON.stringify({ version: 1, licenseAcknowledged: true, fonts: [{ family: "Vesk Pack Sans", file: "vesk-pack.ttf" }] }));
}

async function fontAudit(driver) {
  return driver.wait(
    () => driver.executeScript(`const a = document.querySelector("[data-vesk-pptx-font-audit]")?.getAttribute("data-vesk-pptx-font-audit"); return a && JSON.parse(a)`),
    30000,
    "the published font audit",
  );
}

test("a deck renders with its numbering from 3, its shadow and the font audit", async (t) => {
  const { file } = deckCopy();
  const { driver } = await openDeck(t, file);
  await waitShown(driver);
  const marks = await driver.executeScript(`return [...document.querySelectorAll(".pptx-preview-slide-wrapper-1 [data-pptx-auto-number]")].map((s) => s.textContent)`);
  assert.deepEqual(marks, ["3.", "4.", "5."]);
  assert.ok(await driver.executeScript(`return !!document.querySelector(".pptx-preview-slide-wrapper-2 [data-pptx-outer-shadow]")`), "the shadow mark on slide 3");
  const audit = await fontAudit(driver);
  assert.equal(audit.fileName, "deck.pptx");
  assert.ok(audit.requested.includes("Vesk Pack Sans"), JSON.stringify(audit));
  assert.deepEqual(audit.missingDetails.find((d) => d.family === "Vesk Pack Sans"), { family: "Vesk Pack Sans", status: "research-required", reason: "exact-font-license-or-source-not-yet-verified" });
});

test("a font from the local pack, named in the manifest and the deck, is listed available", async (t) => {
  const { dir, file } = deckCopy();
  writeFontPack(dir);
  const { driver } = await openDeck(t, file);
  // The native half of the pack comes from another branch; until it is merged the command is unknown.
  const answer = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch("vesk-ipc://localhost/read_pptx_font_pack", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" }, cache: "no-store" })
      .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ status: 0, text: String(e) }));`);
  if (answer.status !== 200 && /not found/.test(answer.text)) {
    t.skip("this build has no read_pptx_font_pack command yet");
    return;
  }
  await waitShown(driver);
  const audit = await fontAudit(driver);
  assert.ok(audit.available.includes("Vesk Pack Sans"), JSON.stringify(audit));
  assert.ok(!audit.missing.includes("Vesk Pack Sans"));
});

test("editing a word on slide 2 writes only slide 2's part, as LibreOffice reads it back", async (t) => {
  const { dir, file } = deckCopy();
  const before = partsOf(file);
  const { driver } = await openDeck(t, file);
  await waitShown(driver);
  await editAndSave(driver, file, 1, "Step beta", "beta", "delta");
  const after = partsOf(file);
  assert.deepEqual(Object.keys(after), Object.keys(before));
  const differ = Object.keys(before).filter((n) => !before[n].equals(after[n]));
  assert.deepEqual(differ, ["ppt/slides/slide2.xml"]);
  const pages = slideTextsByLibreOffice(file, dir);
  assert.match(pages[1], /Step delta/);
  assert.ok(!pages.some((p, i) => i !== 1 && /delta/.test(p)));
});

test("a run another writer left with a literal apostrophe is found and edited", async (t) => {
  const { dir, file } = deckCopy();
  rewriteDeck(path.join(fixtures, "deck.pptx"), file, `
name = "ppt/slides/slide2.xml"
parts[name] = etree.tostring(etree.fromstring(parts[name]), xml_declaration=True, encoding="UTF-8", standalone=True)
assert b"it's slide 2" in parts[name]
`);
  const { driver } = await openDeck(t, file);
  await waitShown(driver);
  await editAndSave(driver, file, 1, "it's slide 2", "it's", "it was");
  assert.match(partsOf(file)["ppt/slides/slide2.xml"].toString(), /<a:t>it was slide 2<\/a:t>/);
  assert.match(slideTextsByLibreOffice(file, dir)[1], /it was slide 2/);
});

test("the video shows a play button while viewing and is paused without it in edit mode", async (t) => {
  const { file } = deckCopy();
  const { driver } = await openDeck(t, file);
  await waitShown(driver);
  const state = () => driver.executeScript(`const b = document.querySelector("[data-pptx-video-play]"); const v = document.querySelector(".pptx-preview-slide-wrapper-4 video"); return b && v && { hidden: b.hidden, disabled: b.disabled, paused: v.paused }`);
  assert.deepEqual(await state(), { hidden: false, disabled: false, paused: true });
  await menu(driver, "toggle_edit");
  await driver.wait(async () => (await state())?.hidden === true, 10000, "the play button hidden in edit mode");
  assert.deepEqual(await state(), { hidden: true, disabled: true, paused: true });
});

test("a broken slide shows the deck's pictures instead", async (t) => {
  const { file } = deckCopy();
  rewriteDeck(path.join(fixtures, "deck.pptx"), file, `parts["ppt/slides/slide1.xml"] = parts["ppt/slides/slide1.xml"][:400]`);
  const { driver } = await openDeck(t, file);
  await driver.wait(() => driver.executeScript(`return document.querySelectorAll(".vesk-pptx-images img").length > 0`), 60000, "the fallback pictures");
});

test("markup in a CDATA run stays text and runs nothing", async (t) => {
  const { file } = deckCopy();
  rewriteDeck(path.join(fixtures, "deck.pptx"), file, `
name = "ppt/slides/slide1.xml"
parts[name] = parts[name].replace(b"<a:t>Slide 1 title</a:t>", b'<a:t><![CDATA[<img src="x" onerror="window.__deckPwned = 1">]]></a:t>')
`);
  const { driver } = await openDeck(t, file);
  await waitShown(driver);
  const r = await driver.executeScript(`return { pwned: window.__deckPwned ?? null, img: !!document.querySelector('.pptx-preview-slide-wrapper-0 img[src="x"]'), text: document.querySelector(".pptx-preview-slide-wrapper-0").textContent.includes('<img src="x"') }`);
  assert.deepEqual(r, { pwned: null, img: false, text: true });
});

test("a legacy .ppt renamed .pptx shows its texts and pictures slide by slide", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "renamed.pptx");
  fs.copyFileSync(path.join(fixtures, "deck.ppt"), file);
  const { driver } = await openDeck(t, file);
  await driver.wait(() => driver.executeScript(`return document.querySelector(".vesk-pptx-view")?.dataset.readingCopy === "supported"`), 60000, "the legacy slides");
  const r = await driver.executeScript(`
    const sections = [...document.querySelectorAll(".vesk-legacy-ppt section")];
    return { slides: sections.length, second: sections[1].textContent, pictures: sections.map((s) => s.querySelectorAll("img").length) };`);
  assert.equal(r.slides, 30);
  assert.match(r.second, /Step alpha/);
  assert.equal(r.pictures[3], 1);
});
