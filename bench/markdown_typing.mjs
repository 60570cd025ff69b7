// Keystroke-to-paint latency of the Markdown editor in a 1 MB document, in the real application under
// Xvfb. Each key goes in as a real key event; the page notes the key-down time and the first moment after
// the next frame has been painted. Typing runs in bursts with pauses, so the debounced save-side work
// (serialisation, source-preserving merge) falls between keys as it does for a person typing.
//
//   node bench/markdown_typing.mjs [--bytes 1000000] [--keys 200] [--settle 20]
// Needs a built `vesk` (VESK_BIN, else build/vesk).
import fs from "node:fs";
import path from "node:path";
import { startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";
import { makeLargeMarkdown } from "./markdown_typing.doc.mjs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const BYTES = arg("bytes", 1_000_000);
const KEYS = arg("keys", 200);
const CALIBRATE = process.argv.includes("--calibrate");
const SETTLE_S = arg("settle", 20);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const fmt = (v) => `${v.toFixed(1)} ms`;
const started = Date.now();
const phase = (what) => process.stderr.write(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}\n`);

const dir = tempDir("vesk-bench-md-");
const file = path.join(dir, "large.md");
const text = makeLargeMarkdown(BYTES);
// The file starts small, so the read view shown at open has nothing to render; the large text arrives
// once the editor is up, as a change on disk that the shell reloads into a fresh editor.
fs.writeFileSync(file, "# Large document\n");

const app = await startApp({ dir, args: [file] });
try {
  const { driver } = app;
  await waitForPage(driver, 30000);
  await waitFor(async () => driver.executeScript("return (document.querySelector('.vesk-bar__title')?.textContent ?? '') !== ''"), 60000, "the document to open");
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  await waitFor(async () => driver.executeScript("return !!document.querySelector('.milkdown-host .ProseMirror[contenteditable=true]')"), 60000, "the editor");
  fs.writeFileSync(file, text);
  const t0 = Date.now();
  await driver.executeScript("window.dispatchEvent(new Event('focus'))");
  await waitFor(
    async () => driver.executeScript("return document.querySelector('.milkdown-host .ProseMirror')?.textContent.includes('Paragraph 0 with') ?? false"),
    300000,
    "the start of the large document in the editor",
  );
  const firstMs = Date.now() - t0;
  phase(`editor shows the start of the large document after ${firstMs} ms`);
  await waitFor(
    async () => driver.executeScript("return document.querySelector('.milkdown-host .ProseMirror[contenteditable=true]')?.lastElementChild?.textContent.includes('End of the large document') ?? false"),
    300000,
    "the large document in the editor",
  );
  const openMs = Date.now() - t0;
  phase(`editor holds the large document after ${openMs} ms`);

  // Caret at the end of a paragraph in the middle of the document; with --calibrate the keys go to a
  // plain text area over the page instead, which gives the floor of this measurement.
  await driver.executeScript(`
    if (${CALIBRATE}) {
      const area = document.createElement('textarea');
      area.style.cssText = 'position:fixed;left:10px;top:10px;width:300px;height:100px;z-index:99999';
      document.body.appendChild(area);
      area.focus();
    } else {
    const ps = document.querySelectorAll('.milkdown-host .ProseMirror > p');
    const p = ps[Math.floor(ps.length / 2)];
    p.scrollIntoView({ block: 'center' });
    const editable = document.querySelector('.milkdown-host .ProseMirror');
    editable.focus();
    const r = document.createRange();
    r.selectNodeContents(p);
    r.collapse(false);
    const s = getSelection();
    s.removeAllRanges();
    s.addRange(r);
    }
    window.__lat = [];
    window.addEventListener('keydown', (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => window.__lat.push(performance.now() - start);
        ch.port2.postMessage(0);
      });
    }, true);
  `);
  await new Promise((r) => setTimeout(r, 1500));

  // Half the keys right after opening, while the editor still prepares the document in the background;
  // the other half once it has settled.
  const letters = "the quick brown fox jumps over the lazy dog ";
  const type = async (count) => {
    await driver.executeScript("window.__lat = []");
    for (let i = 0; i < count; i++) {
      await driver.actions().sendKeys(letters[i % letters.length]).perform();
      await new Promise((r) => setTimeout(r, i % 20 === 19 ? 450 : 60));
    }
    await new Promise((r) => setTimeout(r, 1000));
    return stats(await driver.executeScript("return window.__lat"));
  };
  phase("typing right after opening");
  const early = await type(Math.ceil(KEYS / 2));
  phase(`settling for ${SETTLE_S} s`);
  await new Promise((r) => setTimeout(r, SETTLE_S * 1000));
  phase("typing once settled");
  const settled = await type(Math.floor(KEYS / 2));
  if (CALIBRATE) console.log("calibration: keys typed into a plain text area");
  console.log(`document: ${(Buffer.byteLength(text) / 1e6).toFixed(2)} MB, ${text.split("\n").length} lines`);
  console.log(`reload of the large file into the editor: first screen after ${firstMs} ms, whole document after ${openMs} ms`);
  for (const [what, s] of [["right after opening", early], ["once settled", settled]]) {
    console.log(`keystroke-to-paint ${what}, over ${s.n} keys: median ${fmt(s.median)}, p95 ${fmt(s.p95)}, max ${fmt(s.max)}`);
  }
} catch (err) {
  console.error(err);
  process.exitCode = 1;
} finally {
  await Promise.race([app.quit(), new Promise((r) => setTimeout(r, 5000))]);
  process.exit();
}
