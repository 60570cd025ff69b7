import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, repoRoot, runVesk, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

async function menu(driver, id) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', arguments[0])", id);
}

async function waitReady(driver, what = "the web page view") {
  await driver.switchTo().defaultContent();
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-html-view[data-html-ready]') !== null")) === true, 60000, what);
}

async function enterFrame(driver) {
  await driver.switchTo().defaultContent();
  const frame = await driver.findElement(By.css('iframe[title="html-view"]'));
  const sandbox = await frame.getAttribute("sandbox");
  await driver.switchTo().frame(frame);
  return sandbox;
}

function copyFolder(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const name of fs.readdirSync(from)) fs.copyFileSync(path.join(from, name), path.join(to, name));
}

test("a LibreOffice page shows its pictures, and one edited word is all that the save changes", async (t) => {
  const dir = tempDir();
  const site = path.join(dir, "site");
  copyFolder(path.join(repoRoot, "tests/fixtures/html/libreoffice"), site);
  const file = path.join(site, "report.html");
  const original = fs.readFileSync(file, "utf8");
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await waitReady(driver);
  assert.equal(await enterFrame(driver), "allow-scripts allow-popups allow-forms");
  // The pictures come from the page's own folder through its folder grant.
  await waitFor(
    async () => (await driver.executeScript("return Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0)")) === true,
    30000,
    "the page's pictures",
  );
  assert.equal(await driver.executeScript("return document.images.length"), 3);

  await driver.switchTo().defaultContent();
  await menu(driver, "toggle_edit");
  await enterFrame(driver);
  await waitFor(async () => (await driver.executeScript("return document.body.isContentEditable")) === true, 10000, "the editable page");
  // A click on a picture selects it for the view's picture tools; a click on text lets it go.
  await driver.findElement(By.css("img")).click();
  await driver.switchTo().defaultContent();
  await waitFor(async () => (await driver.executeScript("return document.querySelectorAll('.vesk-html-image-buttons button').length")) === 3, 10000, "the picture tools");
  await enterFrame(driver);
  await driver.findElement(By.css("h1")).click();
  await driver.switchTo().defaultContent();
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-html-image-buttons') === null")) === true, 10000, "the picture tools gone");
  await enterFrame(driver);
  // Select "ferry" and type over it, as a person would.
  await driver.executeScript(`
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode()) && !node.data.includes("ferry")) {}
    const at = node.data.indexOf("ferry");
    document.body.focus();
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + 5);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`);
  await driver.actions().sendKeys("barge").perform();
  await waitFor(async () => (await driver.executeScript("return document.body.textContent.includes('barge')")) === true, 10000, "the typed word");

  await driver.switchTo().defaultContent();
  await menu(driver, "save");
  await waitFor(() => fs.readFileSync(file, "utf8") !== original, 30000, "the saved page");
  const expected = path.join(dir, "expected.html");
  fs.writeFileSync(expected, original.replace("ferry", "barge"));
  let diff = "";
  try {
    execFileSync("diff", [expected, file], { encoding: "utf8" });
  } catch (err) {
    diff = err.stdout;
  }
  assert.equal(diff, "", "the saved page differs from the original by more than the word");
});

test("a hostile page reaches no command and no local file, and the view stays usable", async (t) => {
  const dir = tempDir();
  const site = path.join(dir, "site");
  const secretDir = path.join(dir, "secret");
  fs.mkdirSync(site, { recursive: true });
  fs.mkdirSync(secretDir, { recursive: true });
  const secret = path.join(secretDir, "secret.js");
  fs.writeFileSync(secret, "window.leaked = 'secret bytes';\n");
  fs.writeFileSync(path.join(secretDir, "secret.css"), ".secret-rule { color: red }\n@font-face { font-family: F; src: url(secret.js) }\n");
  const marker = path.join(dir, "marker.txt");
  fs.writeFileSync(path.join(site, "own.js"), "window.ownScript = true;\n");
  execFileSync("convert", ["-size", "4x3", "xc:red", path.join(site, "own.png")]);
  const url = (host, p) => `vesk-asset://${host}` + p.split("/").map(encodeURIComponent).join("/");
  const file = path.join(site, "hostile.html");
  fs.writeFileSync(
    file,
    `<!doctype html>
<html><head><title>hostile</title><link rel="stylesheet" href="../secret/secret.css"><style>@import "../secret/secret.css";</style></head>
<body><p id="probe">probing</p><img id="own" src="own.png">
<script src="own.js"></script>
<script>
const out = {};
const settle = (p, ms = 5000) => Promise.race([p, new Promise((r) => setTimeout(() => r("timeout"), ms))]);
const load = (tag, src) => settle(new Promise((resolve) => {
  const el = document.createElement(tag);
  el.onload = () => resolve("loaded");
  el.onerror = () => resolve("error");
  el.src = src;
  document.head.appendChild(el);
}));
(async () => {
  out.command = await settle(fetch("vesk-ipc://localhost/write_text_file", {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path: ${JSON.stringify(marker)}, content: "written" }),
  }).then((r) => "status " + r.status, () => "refused"));
  out.readAsset = await settle(fetch(${JSON.stringify(url("localhost", secret))}).then((r) => r.text(), () => "refused"));
  out.readRelative = await settle(fetch("../secret/secret.js").then((r) => r.text(), () => "refused"));
  out.scriptLocalhost = await load("script", ${JSON.stringify(url("localhost", secret))});
  out.scriptRelative = await load("script", "../secret/secret.js");
  out.scriptAbsolute = await load("script", new URL(${JSON.stringify(secret)}, document.baseURI).href);
  out.missingRelative = await load("script", "../secret/missing.js");
  out.imageOutside = await load("img", new URL(${JSON.stringify(secret)}, document.baseURI).href);
  out.leaked = window.leaked ?? null;
  // Style sheets of another folder are never copied into the page.
  out.copiedCss = Array.from(document.querySelectorAll("style")).some((s) => /secret-rule|data:/.test(s.textContent));
  out.ownScript = window.ownScript === true;
  try { out.parent = parent.document.title; } catch (e) { out.parent = "blocked"; }
  try { out.popup = window.open("https://example.com/") ? "opened" : "none"; } catch (e) { out.popup = "blocked"; }
  try { top.location.href = "https://example.com/"; out.top = "navigated"; } catch (e) { out.top = "blocked"; }
  document.getElementById("probe").textContent = JSON.stringify(out);
})();
</script></body></html>
`,
  );
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await waitReady(driver);
  await enterFrame(driver);
  const text = await waitFor(async () => {
    const t = await driver.executeScript("return document.getElementById('probe')?.textContent ?? ''");
    return t.startsWith("{") ? t : null;
  }, 60000, "the hostile script's report");
  const out = JSON.parse(text);
  assert.equal(fs.existsSync(marker), false, "the command wrote the marker file");
  assert.notEqual(out.command, "status 200");
  for (const key of ["readAsset", "readRelative"]) assert.ok(!String(out[key]).includes("secret bytes"), `${key}: ${out[key]}`);
  // An existing file and a missing one outside the page's folder look the same: neither loads.
  assert.deepEqual(
    [out.scriptLocalhost, out.scriptRelative, out.scriptAbsolute, out.missingRelative, out.imageOutside],
    ["error", "error", "error", "error", "error"],
  );
  assert.equal(out.leaked, null);
  assert.equal(out.copiedCss, false);
  assert.equal(out.ownScript, true);
  assert.equal(out.parent, "blocked");
  assert.notEqual(out.popup, "opened");
  assert.equal(await driver.executeScript("const i = document.getElementById('own'); return i.complete && i.naturalWidth"), 4);
  await driver.switchTo().defaultContent();
  assert.match(await driver.getCurrentUrl(), /^vesk:\/\/localhost\//);
  // The view still answers: it toggles into editing.
  await menu(driver, "toggle_edit");
  await enterFrame(driver);
  await waitFor(async () => (await driver.executeScript("return document.body.isContentEditable")) === true, 10000, "editing after the hostile script ran");
  assert.equal(fs.existsSync(marker), false);
});

test("a deck of sections reopens at the slide it was left on", async (t) => {
  const dir = tempDir();
  const deck = path.join(dir, "deck.html");
  fs.writeFileSync(
    deck,
    `<!doctype html>
<html><head><style>section{display:none}section.active{display:block}</style></head>
<body>
<section class="active"><h1>One</h1></section>
<section><h1>Two</h1></section>
<section><h1>Three</h1></section>
<section><h1>Four</h1></section>
<button class="next" onclick="go(1)">next</button><button class="prev" onclick="go(-1)">prev</button>
<script>
const slides = Array.from(document.querySelectorAll("section"));
let at = 0;
function go(d) {
  at = Math.max(0, Math.min(slides.length - 1, at + d));
  slides.forEach((s, i) => s.classList.toggle("active", i === at));
}
</script></body></html>
`,
  );
  const other = path.join(dir, "other.txt");
  fs.writeFileSync(other, "another file\n");
  const app = await startApp({ dir, args: [deck] });
  t.after(app.quit);
  const { driver, env } = app;
  await waitForPage(driver);
  await waitReady(driver);
  await enterFrame(driver);
  await driver.executeScript("document.querySelector('.next').click(); document.querySelector('.next').click();");
  assert.equal(await driver.executeScript("return document.querySelector('section.active h1').textContent"), "Three");
  // The view state is kept every 400 ms; the reopened deck shows where it was left.
  await new Promise((r) => setTimeout(r, 1000));
  await driver.switchTo().defaultContent();
  await waitFor(async () => {
    await runVesk([other], { env, cwd: dir });
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-html-view') === null")) === true, 20000, "the other file");
    await runVesk([deck], { env, cwd: dir });
    await waitReady(driver, "the reopened deck");
    await enterFrame(driver);
    const shown = await driver.executeScript("return document.querySelector('section.active h1').textContent");
    // The view keeps the slide it sees every 400 ms: a switch faster than that leaves the old slide kept, so
    // the deck is stepped to the third slide again before the next try.
    if (shown !== "Three") {
      await driver.executeScript("for (let i = 0; i < 3 && document.querySelector('section.active h1').textContent !== 'Three'; i++) document.querySelector('.next').click();");
      // Two of the view's 400 ms keeps, so that the next switch finds the slide kept.
      await new Promise((r) => setTimeout(r, 1000));
    }
    await driver.switchTo().defaultContent();
    return shown === "Three";
  }, 60000, "the deck at its third slide");
});
