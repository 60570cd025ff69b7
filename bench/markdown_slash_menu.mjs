// Time to show the Markdown editor's slash menu on the 1.2 MB document, in the real application under Xvfb:
// the caret on an empty line in the middle of the document, "/" goes in as a real key event; the page notes
// the key-down time and the first moment after the frame that shows the menu is painted. Escape and
// Backspace put the line back between openings; a letter typed on the same line between openings gives the
// keystroke's own cost on this document. Prints medians, with the lowest and highest in brackets.
//
//   node bench/markdown_slash_menu.mjs [--openings 15]
// Needs a built `vesk` (VESK_BIN, else build/vesk). With BEFORE_VESK_BIN an earlier build goes first.
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { startApp, tempDir, vesk, waitFor, waitForPage } from "../e2e/harness.mjs";
import { FOCUS_MIDDLE_PARAGRAPH, makeLargeMarkdown } from "./markdown_typing.doc.mjs";
import { endRun, spread } from "./stats.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const OPENINGS = Number(option("openings", 15));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";
const text = makeLargeMarkdown(Math.round(1.23e6 / 1.232));

const builds = [["as built", vesk]];
if (process.env.BEFORE_VESK_BIN) builds.unshift(["before", process.env.BEFORE_VESK_BIN]);
for (const [name, binary] of builds) await measure(name, binary);
process.exit();

async function measure(name, binary) {
  const dir = tempDir("vesk-bench-slash-");
  const file = path.join(dir, "large.md");
  fs.writeFileSync(file, "# Large document\n");
  const app = await startApp({ dir, args: [file], binary });
  try {
    const { driver } = app;
    await waitForPage(driver, 30000);
    await waitFor(async () => driver.executeScript("return (document.querySelector('.vesk-bar__title')?.textContent ?? '') !== ''"), 60000, "the document to open");
    await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
    await waitFor(async () => driver.executeScript(`return !!document.querySelector('${EDITOR}[aria-keyshortcuts]')`), 60000, "the editor");
    // The long text arrives as a change on disk, reloaded into a fresh editor.
    const mark = "Loaded the long document.";
    fs.writeFileSync(file, `${text}\n${mark}\n`);
    await driver.executeScript("window.dispatchEvent(new Event('focus'))");
    await waitFor(async () => driver.executeScript(`return document.querySelector('${EDITOR}')?.lastElementChild?.textContent === arguments[0]`, mark), 300000, "the document in the editor");
    await sleep(5000);
    await driver.executeScript(FOCUS_MIDDLE_PARAGRAPH, 0);
    await driver.actions().sendKeys(Key.END, Key.ENTER).perform();
    await sleep(1000);
    await driver.executeScript(`
      window.__shown = [];
      window.__typed = [];
      window.addEventListener('keydown', (e) => {
        if (e.key === 'x') {
          const start = e.timeStamp;
          requestAnimationFrame(() => {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => window.__typed.push(performance.now() - start);
            ch.port2.postMessage(0);
          });
          return;
        }
        if (e.key !== '/') return;
        // The menu is drawn in an animation frame: noted as it goes in, and timed to the end of that frame's paint.
        const start = e.timeStamp;
        const box = document.querySelector('.editor-insert-menus');
        const watch = new MutationObserver(() => {
          if (!document.getElementById('vesk-slash-command-menu')) return;
          watch.disconnect();
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.__shown.push(performance.now() - start);
          ch.port2.postMessage(0);
        });
        watch.observe(box, { childList: true, subtree: true });
      }, true);`);
    const times = [];
    for (let i = 0; i < OPENINGS; i++) {
      await driver.actions().sendKeys("/").perform();
      await waitFor(async () => (await driver.executeScript("return window.__shown.length")) === i + 1, 30000, "the slash menu");
      await driver.actions().sendKeys(Key.ESCAPE, Key.BACK_SPACE).perform();
      await waitFor(async () => driver.executeScript("return !document.getElementById('vesk-slash-command-menu')"), 10000, "the menu to close");
      await sleep(400);
      // A letter typed on the same line: the keystroke's own cost on this document, the floor of the figure above.
      await driver.actions().sendKeys("x").perform();
      await waitFor(async () => (await driver.executeScript("return window.__typed.length")) === i + 1, 30000, "the typed letter");
      await driver.actions().sendKeys(Key.BACK_SPACE).perform();
      await sleep(400);
    }
    times.push(...(await driver.executeScript("return window.__shown")));
    const typed = await driver.executeScript("return window.__typed");
    console.log(`${builds.length > 1 ? `${name}: ` : ""}slash menu shown on ${(Buffer.byteLength(text) / 1e6).toFixed(2)} MB: ${spread(times)} over ${times.length} openings; a letter typed there: ${spread(typed)}`);
  } finally {
    await endRun(app, dir);
  }
}
