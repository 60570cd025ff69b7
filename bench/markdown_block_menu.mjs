// Time to show the Markdown editor's block menu on the long document (about 1.2 MB), in the real application
// under Xvfb. Each round puts the caret into another paragraph near the middle, sends Ctrl+/ to the editor
// from the page, and takes the time from the key until the first frame painted with the menu (the target's
// outline and state come after that frame); Escape closes it before the next round. Prints the median, with the lowest and highest, over the rounds.
//
//   node bench/markdown_block_menu.mjs [--rounds 15] [--mb 1.23]
// Needs a built `vesk` (VESK_BIN, else build/vesk).
import fs from "node:fs";
import path from "node:path";
import { startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";
import { FOCUS_MIDDLE_PARAGRAPH, makeLargeMarkdown } from "./markdown_typing.doc.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(option("rounds", 15));
const MB = Number(option("mb", 1.23));
const EDITOR = ".milkdown-host .ProseMirror";
const MARK = "Block menu bench end.";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const text = `${makeLargeMarkdown(Math.round((MB * 1e6) / 1.232))}\n${MARK}\n`;
const dir = tempDir("vesk-bench-menu-");
const file = path.join(dir, "large.md");
fs.writeFileSync(file, text);
const app = await startApp({ dir, args: [file] });
try {
  const { driver } = app;
  await waitForPage(driver);
  await waitFor(async () => driver.executeScript("return (document.querySelector('.vesk-bar__title')?.textContent ?? '') !== ''"), 60000, "the document to open");
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  await waitFor(async () => driver.executeScript(`return document.querySelector('${EDITOR}')?.lastElementChild?.textContent === arguments[0]`, MARK), 120000, "the whole document in the editor");
  // The block cache warms in slices after load; the menu is measured on a settled editor.
  await sleep(8000);
  const times = [];
  const scripts = [];
  for (let round = 0; round < ROUNDS; round++) {
    await driver.executeScript(FOCUS_MIDDLE_PARAGRAPH, round - Math.floor(ROUNDS / 2));
    await sleep(300);
    const ms = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const editor = document.querySelector('${EDITOR}');
      const shown = () => !!document.querySelector('.editor-block-menu');
      // Asked for before the key, so that this frame callback and the task after it come ahead of any work
      // the editor defers to after the frame: the figure ends when the first frame holding the menu is painted.
      const wait = () => {
        if (!shown()) return requestAnimationFrame(wait);
        setTimeout(() => done([performance.now() - t0, script]), 0);
      };
      requestAnimationFrame(wait);
      const t0 = performance.now();
      editor.dispatchEvent(new KeyboardEvent('keydown', { key: '/', code: 'Slash', ctrlKey: true, bubbles: true, cancelable: true }));
      const script = performance.now() - t0;`);
    times.push(ms[0]);
    scripts.push(ms[1]);
    await driver.executeScript(
      "document.querySelector('.editor-block-menu__search')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))",
    );
    await waitFor(async () => driver.executeScript("return !document.querySelector('.editor-block-menu')"), 5000, "the menu to close");
    await sleep(200);
  }
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const inScript = [...scripts].sort((a, b) => a - b);
  console.log(`block menu on ${(Buffer.byteLength(text) / 1e6).toFixed(2)} MB: median ${median.toFixed(1)} ms (${sorted[0].toFixed(1)}–${sorted.at(-1).toFixed(1)}) over ${ROUNDS} openings, key to painted frame`);
  console.log(`  of which the key's own script: median ${inScript[Math.floor(inScript.length / 2)].toFixed(1)} ms (${inScript[0].toFixed(1)}–${inScript.at(-1).toFixed(1)})`);
} finally {
  await app.quit();
  fs.rmSync(dir, { recursive: true, force: true });
}
