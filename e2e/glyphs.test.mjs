import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, glyphFaults, repoRoot, screenshot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

// A user on a stock desktop sees every glyph of the chrome: no text of it falls back to the missing-glyph box,
// and every icon draws ink. The chrome is walked through its states in both interface languages; each state
// is checked and photographed (e2e/artifacts/glyphs-<language>-<state>.png).

const artifacts = path.join(repoRoot, "e2e", "artifacts");
before(() => fs.mkdirSync(artifacts, { recursive: true }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function has(driver, css) {
  return (await driver.findElements(By.css(css))).length > 0;
}

async function waitForElement(driver, css, what = css) {
  return waitFor(async () => (await driver.findElements(By.css(css)))[0], 10000, what);
}

async function clickByScript(driver, css) {
  await waitForElement(driver, css);
  await driver.executeScript("document.querySelector(arguments[0]).click()", css);
}

// A right click as the page sees it, at the element's centre.
async function contextMenu(driver, css) {
  const el = await waitForElement(driver, css);
  await driver.executeScript(
    `const el = arguments[0]; const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`,
    el,
  );
}

async function escape(driver) {
  await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
}

async function closeSidebarMenu(driver) {
  await driver.executeScript("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
  await waitFor(async () => !(await has(driver, ".vesk-sidebar__menu")), 5000, "the context menu to close");
}

// The files a user's recent list would hold: one of each kind the sidebar marks differently.
const FILES = ["notes.py", "readme.md", "page.html", "photo.png", "song.mp3", "clip.mp4", "plan.dxf", "part.glb", "app.jsx", "paper.pdf", "letter.docx", "slides.pptx", "book.epub", "data.xlsx", "bundle.zip"];

function fixtures(dir) {
  const files = FILES.map((name) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, name === "notes.py" ? "v = 1\n" : "x\n");
    return p;
  });
  const project = path.join(dir, "project");
  fs.mkdirSync(path.join(project, "drafts"), { recursive: true });
  fs.writeFileSync(path.join(project, "outline.md"), "# Outline\n");
  fs.writeFileSync(path.join(project, "drafts", "first.md"), "first\n");
  return { files, project };
}

for (const lang of ["en", "zh"]) {
  test(`every glyph of the chrome is drawn, in ${lang === "en" ? "English" : "Chinese"}`, async (t) => {
    const dir = tempDir();
    const { files, project } = fixtures(dir);
    const app = await startApp({ dir });
    t.after(app.quit);
    const { driver } = app;
    await waitForPage(driver);
    await driver.executeScript("localStorage.setItem('nolt.lang', arguments[0])", lang);
    await driver.navigate().refresh();
    await waitForPage(driver);

    // Each fault once, with the states that showed it.
    const faults = new Map();
    const seen = { runs: 0, icons: 0 };
    const check = async (state) => {
      // A snapshot shows the last painted frame: let the state's own transitions finish first.
      await sleep(400);
      fs.writeFileSync(path.join(artifacts, `glyphs-${lang}-${state}.png`), screenshot(app.env));
      const found = await glyphFaults(driver);
      seen.runs += found.runs;
      seen.icons += found.icons;
      for (const f of found.faults) faults.set(f, [...(faults.get(f) ?? []), state]);
    };
    // The top bar's controls show while the pointer is over it.
    const hoverTopBar = () => driver.actions().move({ x: 600, y: 50 }).perform();

    await waitForElement(driver, "[data-testid=welcome]");
    // The tag picks the forms of the Chinese characters (fontconfig gives only text tagged Chinese the
    // Chinese forms of a pan-CJK face).
    assert.equal(await driver.executeScript("return document.documentElement.lang"), lang === "zh" ? "zh-CN" : "en");
    await check("welcome");

    // An untitled document, kept as an unsaved draft in the sidebar.
    await clickByScript(driver, "[data-testid=welcome]");
    await waitForElement(driver, ".editor-canvas", "the new-document editor");
    await driver.executeScript("(document.querySelector('.editor-canvas [contenteditable=true]') || document.querySelector('.editor-canvas')).focus()");
    await driver.actions().sendKeys("Hello draft").perform();
    await waitForElement(driver, "[data-vesk-unsaved-draft]", "the drafts section row");
    await check("untitled");

    // Files of every kind and a linked folder; the first file opens.
    await driver.executeScript("window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: arguments[0], position: { x: 600, y: 400 } })", [...files, project]);
    await waitFor(async () => (await driver.executeScript("return document.querySelectorAll('.vesk-sidebar [data-vesk-list=flat]').length")) === files.length, 15000, "the recent files");
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-bar__title')?.textContent ?? ''")) === files[0], 15000, "the first file to open");
    await waitForElement(driver, `[data-drop-linked="${project}"]`, "the linked folder");
    await clickByScript(driver, `[data-vesk-subfolder="${path.join(project, "drafts")}"]`);
    await hoverTopBar();
    await check("files");

    // A folder of the user's own, being named.
    await clickByScript(driver, ".vesk-sidebar__new-folder");
    await waitForElement(driver, ".vesk-sidebar [data-vesk-rename]", "the folder name field");
    await check("new-folder");
    const field = await driver.findElement(By.css(".vesk-sidebar [data-vesk-rename]"));
    await field.sendKeys(Key.ENTER);
    await waitFor(async () => !(await has(driver, ".vesk-sidebar [data-vesk-rename]")), 5000, "the folder name to be kept");

    // The context menus of a file and of the linked folder (its sort modes carry a check mark).
    await contextMenu(driver, `.vesk-sidebar [data-vesk-list=flat][data-vesk-path="${files[1]}"]`);
    await waitForElement(driver, ".vesk-sidebar__menu");
    await check("file-menu");
    await closeSidebarMenu(driver);
    await contextMenu(driver, `[data-drop-linked="${project}"]`);
    await waitForElement(driver, ".vesk-sidebar__menu [aria-checked=true]");
    await check("folder-menu");
    await closeSidebarMenu(driver);

    // Filtering by kind: the list, then the chip.
    await clickByScript(driver, "[data-vesk-filter-button=kind]");
    await waitForElement(driver, "[data-vesk-filter-list=kind]");
    await check("kind-list");
    await clickByScript(driver, "[data-vesk-filter-kind=markdown]");
    await waitForElement(driver, ".vesk-sidebar__chip");
    await check("kind-chip");
    await clickByScript(driver, ".vesk-sidebar__chip button");

    // The open document's tag bar, adding a tag.
    await clickByScript(driver, ".vesk-tagbar__plus");
    await waitForElement(driver, ".vesk-tagbar__add input");
    await check("tag-add");
    await driver.findElement(By.css(".vesk-tagbar__add input")).sendKeys("draft", Key.ENTER);
    await waitForElement(driver, "[data-vesk-tag=draft]");

    // Auto save writes an edit, which leaves a version behind.
    await clickByScript(driver, "[data-vesk-autosave] button[aria-checked=false]");
    await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
    const content = await waitFor(
      async () => (await driver.findElements(By.css(".vesk-code-view .cm-content[contenteditable=true]")))[0],
      10000,
      "the editable code view",
    );
    await driver.executeScript("arguments[0].focus()", content);
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys("w = 2").perform();
    await waitForElement(driver, "[data-vesk-autosave=saved]", "the saved mark");
    await hoverTopBar();
    await check("auto-saved");

    // The version panel: its timeline, a selected version, and a version's actions.
    await clickByScript(driver, "[data-vesk-action=more]");
    await waitForElement(driver, ".vesk-topbar__more-menu");
    await check("more-menu");
    await driver.executeScript("document.querySelectorAll('.vesk-topbar__more-menu [role=menuitem]').forEach((b, i, all) => i === all.length - 1 && b.click())");
    await waitForElement(driver, "[data-vesk-version-history=open] [data-vesk-version-entry]", "a version");
    await clickByScript(driver, "[data-vesk-version-entry]");
    await waitForElement(driver, "[data-vesk-version-compare]");
    await clickByScript(driver, ".vesk-version-panel__more button");
    await waitForElement(driver, ".vesk-version-panel__menu");
    await check("versions");
    await clickByScript(driver, ".vesk-version-panel__head button");

    // The settings menu, and the notices with one of them open.
    await clickByScript(driver, "[data-vesk-action=settings]");
    await waitForElement(driver, ".vesk-topbar__settings-menu");
    await check("settings");
    await clickByScript(driver, "[data-vesk-action=notices]");
    await waitForElement(driver, "[data-vesk-notice=react]", "the notices");
    await clickByScript(driver, "[data-vesk-notice=react] button");
    await check("notices");
    await driver.executeScript("document.querySelector('[data-vesk-notices]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
    await waitFor(async () => !(await has(driver, "[data-vesk-notices] [role=dialog]")), 5000, "the notices to close");

    // A narrow window keeps zoom and auto save behind the more button (zoom only outside editing).
    await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
    await waitForElement(driver, ".vesk-code-view .cm-content[contenteditable=false]", "the code view out of editing");
    await driver.manage().window().setRect({ width: 680, height: 700 });
    await waitFor(async () => (await driver.executeScript("return innerWidth")) <= 680, 5000, "the narrow window");
    await clickByScript(driver, "[data-vesk-action=more]");
    await waitForElement(driver, ".vesk-topbar__more-zoom");
    await check("narrow-more");

    assert.deepEqual([...faults].map(([f, states]) => `${f} [${states.join(", ")}]`), []);
    assert.ok(seen.runs > 100 && seen.icons > 20, `checked ${seen.runs} text runs and ${seen.icons} icons`);
  });
}
