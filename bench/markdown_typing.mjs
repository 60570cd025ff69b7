// The Markdown editor on a long document, in the real application under Xvfb, beside a plain text area
// on the same page holding the same text. In one run, with the two taking turns:
// - load: the document reloaded into the editor (from the file changing on disk until the editor holds
//   its last block), at each size; for the text area, from setting its text until it is painted;
// - keystroke to paint, once the editor has settled on the largest document: each key goes in as a real
//   key event; the page notes the key-down time and the first moment after the next frame is painted.
//   Keys come in bursts of 20 with pauses, so the debounced save-side work falls between keys as it does
//   for a person typing; the editor, a text area holding the same text and an empty text area (the floor
//   of the measurement) take turns, a burst each, two bursts a round;
// - memory: what the application's processes hold (proportional set size) with the largest document in
//   the editor, less what they held on the same window before any long document came in.
// Load figures are medians over the rounds, with the lowest and highest in brackets; keystrokes are
// taken over all keys, with the spread of the bursts' own figures.
// Floors, in a window of their own after the builds' (taking turns there with the editor as built), show
// which part of each goal the libraries take alone (bench/markdown_floors.page.ts, bundled here with esbuild):
// - load: the Markdown reader alone, with the editor's syntax extensions, reading the same pieces in as
//   many fresh workers as the editor starts, from the start to the last piece read; and then the same with
//   each tree brought to the page and built into the framework's own nodes as it comes (no editor view);
// - keystroke: a bare ProseMirror view (the versions the application bundles, a plain schema) holding the
//   editor's top-level blocks as plain paragraphs and headings, typed into by the same bursts;
// - memory: what that bare view adds to the window.
//
//   node bench/markdown_typing.mjs [--rounds 3] [--sizes 0.25,0.5,1.23] [--settle 10] [--outline] [--no-floors]
// With --outline the editor's heading outline is open while the keys go in (a build without one types as is).
// Needs a built `vesk` (VESK_BIN, else build/vesk). With BEFORE_VESK_BIN, an earlier build goes through
// the same steps first, in the same run, and its figures are printed above the others.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { startApp, tempDir, vesk, waitFor, waitForPage } from "../e2e/harness.mjs";
import { FOCUS_MIDDLE_PARAGRAPH, makeLargeMarkdown } from "./markdown_typing.doc.mjs";

const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(option("rounds", 3));
const SIZES_MB = option("sizes", "0.25,0.5,1.23").split(",").map(Number);
const SETTLE_S = Number(option("settle", 10));
const BURST = 20;
const OUTLINE = process.argv.includes("--outline");
const FLOORS = !process.argv.includes("--no-floors");

const started = Date.now();
const phase = (what) => process.stderr.write(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${what}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const spread = (values) => `${quantile(values, 0.5).toFixed(0)} (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;

// The generator counts characters; its text is about 1.23 bytes a character.
const documents = SIZES_MB.map((mb) => {
  const text = makeLargeMarkdown(Math.round((mb * 1e6) / 1.232));
  return { mb, text, bytes: Buffer.byteLength(text) };
});
const largest = documents[documents.length - 1];

// Proportional set size of the application's processes, in MiB: the shell (found by its isolated
// environment) and everything it started (the web processes run sandboxed, with an environment of their own).
function appMemoryMiB(dir) {
  const marker = `VESK_HOME=${path.join(dir, "vesk-home")}`;
  const parents = new Map();
  const roots = [];
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      parents.set(pid, fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1]);
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(marker)) roots.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== "0" && p !== "1"; p = parents.get(p)) if (roots.includes(p)) return true;
    return false;
  };
  let kib = 0;
  for (const pid of parents.keys()) {
    if (!ours(pid)) continue;
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) kib += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

// The floors' page code, with its reading worker's code inside it.
async function floorBundle() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const common = { bundle: true, write: false, format: "iife", target: "safari16", minify: true, logLevel: "warning" };
  // A worker has no document: the reader takes its DOM-free build of character references there.
  const worker = await esbuild.build({ ...common, entryPoints: [path.join(here, "markdown_floors.worker.ts")], conditions: ["worker"] });
  const page = await esbuild.build({
    ...common,
    entryPoints: [path.join(here, "markdown_floors.page.ts")],
    loader: { ".css": "empty", ".woff2": "empty", ".woff": "empty", ".ttf": "empty" },
    define: { WORKER_SOURCE: JSON.stringify(worker.outputFiles[0].text) },
  });
  return page.outputFiles[0].text;
}
const floorCode = FLOORS ? await floorBundle() : null;

const builds = [["as built", vesk]];
if (process.env.BEFORE_VESK_BIN) builds.unshift(["before", process.env.BEFORE_VESK_BIN]);
// The floors leave garbage and a second editor framework in their window, which would count in the
// editor's memory and frames: they get a window of their own, with the build as built beside them.
if (floorCode !== null) builds.push(["floors", vesk]);
for (const [name, binary] of builds) await measure(name, binary);
process.exit();

async function measure(name, binary) {
  const floors = name === "floors";
  const say = (line) => console.log(builds.length > 1 ? `${name}: ${line}` : line);
  const dir = tempDir("vesk-bench-md-");
  const file = path.join(dir, "large.md");
  // The file starts small, so the read view shown at open has nothing to render; each long text arrives
  // once the editor is up, as a change on disk that the shell reloads into a fresh editor.
  fs.writeFileSync(file, "# Large document\n");

  const EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";
  const app = await startApp({ dir, args: [file], binary });
  const results = { load: new Map(), floors: new Map(), keys: {}, bareJs: [], memory: { editor: [], textarea: [], bare: [] } };
  const note = (map, key, value) => map.set(key, [...(map.get(key) ?? []), value]);

  try {
    const { driver } = app;
    await waitForPage(driver, 30000);
    await driver.manage().setTimeouts({ script: 300000 });
    await waitFor(async () => driver.executeScript("return (document.querySelector('.vesk-bar__title')?.textContent ?? '') !== ''"), 60000, "the document to open");
    await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
    await waitFor(async () => driver.executeScript(`return !!document.querySelector('${EDITOR}')`), 60000, "the editor");
    await sleep(3000);
    const idleMiB = appMemoryMiB(dir);
    if (floors) {
      await driver.executeScript("(0, eval)(arguments[0])", floorCode);
      await driver.executeAsyncScript("const done = arguments[0]; window.__mdFloors.editorFramework().then(() => done(), (e) => done(String(e)))");
    }
    const WORKERS = await driver.executeScript("return Math.min(4, Math.max(1, (navigator.hardwareConcurrency || 2) - 1))");
    // Runs in the page: the load floors on `text`.
    const floorLoad = (text) =>
      driver.executeAsyncScript(
        `const [text, count, done] = arguments;
         window.__mdFloors.load(text, count).then(done, (e) => done({ error: String(e) }));`,
        text,
        WORKERS,
      );

    // Runs in the page: a text area over the page holding `text`; answers, once it is painted, the time
    // from setting its text.
    const openTextArea = (text) =>
      driver.executeAsyncScript(
        `const [text, done] = arguments;
         document.querySelector('.bench-area')?.remove();
         const start = performance.now();
         const area = document.createElement('textarea');
         area.className = 'bench-area';
         area.style.cssText = 'position:fixed;left:10px;top:10px;width:300px;height:100px;z-index:99999';
         area.value = text;
         document.body.appendChild(area);
         requestAnimationFrame(() => {
           const ch = new MessageChannel();
           ch.port1.onmessage = () => done(performance.now() - start);
           ch.port2.postMessage(0);
         });`,
        text,
      );
    const closeTextArea = () => driver.executeScript("document.querySelector('.bench-area')?.remove()");

    // Each load ends in a line of its own, so that the editor holding the previous text is not taken for it.
    let loads = 0;
    const loadIntoEditor = async (doc) => {
      const mark = `Loaded ${++loads} ${doc.mb}.`;
      fs.writeFileSync(file, `${doc.text}\n${mark}\n`);
      const t0 = Date.now();
      await driver.executeScript("window.dispatchEvent(new Event('focus'))");
      await waitFor(
        async () => driver.executeScript(`return document.querySelector('${EDITOR}')?.lastElementChild?.textContent === arguments[0]`, mark),
        300000,
        `${doc.mb} MB in the editor`,
      );
      return Date.now() - t0;
    };

    // Caret at the end of the middle paragraph of the editor, or in the middle of the text area.
    const focusEditor = () => driver.executeScript(FOCUS_MIDDLE_PARAGRAPH, 0);
    const focusTextArea = () =>
      driver.executeScript(`
        const area = document.querySelector('.bench-area');
        area.focus();
        area.setSelectionRange(area.value.length >> 1, area.value.length >> 1);`);

    const letters = "the quick brown fox jumps over the lazy dog ";
    const typeBurst = async (count) => {
      await driver.executeScript("window.__lat = []");
      for (let i = 0; i < count; i++) {
        await driver.actions().sendKeys(letters[i % letters.length]).perform();
        await sleep(60);
      }
      await sleep(450);
      return driver.executeScript("return window.__lat");
    };

    for (let round = 1; round <= ROUNDS; round++) {
      for (const doc of documents) {
        const editorMs = await loadIntoEditor(doc);
        await sleep(1000);
        const areaMs = await openTextArea(doc.text);
        await closeTextArea();
        note(results.load, doc.mb, { editor: editorMs, textarea: areaMs });
        phase(`${name}: round ${round}: ${doc.mb} MB into the editor in ${editorMs} ms, into the text area in ${areaMs.toFixed(0)} ms`);
        if (floors) {
          await sleep(1000);
          const f = await floorLoad(`${doc.text}\nLoaded ${loads} ${doc.mb}.\n`);
          if (f.error) throw new Error(`load floor: ${f.error}`);
          note(results.floors, doc.mb, f);
          phase(`floor: ${doc.mb} MB read in ${f.workers} workers in ${f.readMs.toFixed(0)} ms, read and built in ${f.readAndBuildMs.toFixed(0)} ms`);
        }
      }
    }

    // The editor holds the largest document now. Typing comes last: once the document is edited, a change
    // on disk no longer reloads it.
    if (OUTLINE) {
      const opened = await driver.executeScript(
        `const toggle = document.querySelector('.editor-heading-outline__toggle');
         if (!toggle) return 'no outline in this build';
         if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
         return 'outline open';`,
      );
      if (opened === "outline open") await waitFor(async () => driver.executeScript("return document.querySelectorAll('#vesk-heading-outline-list li').length > 0"), 60000, "the outline's entries");
      // The list draws only the rows in its view; the toggle shows how many entries there are.
      const entries = await driver.executeScript("return document.querySelector('.editor-heading-outline__toggle small')?.textContent ?? ''");
      say(`${opened}${opened === "outline open" ? ` (${entries} headings)` : ""}`);
    }
    phase(`${name}: settling for ${SETTLE_S} s`);
    await sleep(SETTLE_S * 1000);
    results.memory.editor.push(appMemoryMiB(dir) - idleMiB);
    const before = appMemoryMiB(dir);
    await openTextArea(largest.text);
    await sleep(2000);
    results.memory.textarea.push(appMemoryMiB(dir) - before);
    await closeTextArea();
    // The editor's top-level blocks as a plain schema has them: a heading's level (0 for anything else) and the text.
    const bareBlocks = floors
      ? await driver.executeScript(
          `return Array.from(document.querySelector('${EDITOR}').children, (el) => {
             const h = /^H([1-6])$/.exec(el.tagName) || /^H([1-6])$/.exec(el.firstElementChild?.tagName || '');
             return [h ? Number(h[1]) : 0, (el.textContent || '').trimEnd()];
           })`,
        )
      : null;
    const openBare = () =>
      driver.executeAsyncScript("const [blocks, done] = arguments; window.__mdFloors.openBare(blocks).then(done, (e) => done(String(e)))", bareBlocks);
    const closeBare = () => driver.executeScript("window.__mdFloors?.closeBare()");
    if (floors) {
      const beforeBare = appMemoryMiB(dir);
      await openBare();
      await sleep(2000);
      results.memory.bare.push(appMemoryMiB(dir) - beforeBare);
      await closeBare();
    }
    await driver.executeScript(`
      window.__lat = [];
      window.addEventListener('keydown', (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.__lat.push(performance.now() - start);
          ch.port2.postMessage(0);
        });
      }, true);`);
    // The text area is on the page only for its own bursts: holding the whole text, it makes every frame
    // of the page dearer. An empty one gives the floor of the measurement.
    const kinds = [
      ["editor", focusEditor],
      ["textarea", async () => {
        await openTextArea(largest.text);
        await focusTextArea();
      }],
      ["empty", async () => {
        await openTextArea("");
        await focusTextArea();
      }],
    ];
    // A bare view is made for each of its bursts and goes after it, as the text area does.
    let bareCount = 0;
    if (floors) kinds.push(["bare", async () => {
      bareCount = await openBare();
      await sleep(1000);
    }]);
    for (let burst = 0; burst < ROUNDS * 2; burst++) {
      for (const [kind, focus] of kinds) {
        await focus();
        await sleep(500);
        const lat = await typeBurst(BURST);
        await closeTextArea();
        if (kind === "bare") {
          results.bareJs.push(...(await driver.executeScript("return window.__mdFloors.bareTransactions()")));
          await closeBare();
        }
        (results.keys[kind] ??= []).push({ median: quantile(lat, 0.5), p95: quantile(lat, 0.95), all: lat });
      }
      phase(`${name}: burst ${burst + 1} of ${ROUNDS * 2} typed`);
    }

    say(`documents: ${documents.map((d) => `${(d.bytes / 1e6).toFixed(2)} MB`).join(", ")}; ${ROUNDS} rounds; ms, median (min–max) over rounds`);
    for (const doc of documents) {
      const runs = results.load.get(doc.mb);
      const editor = runs.map((r) => r.editor);
      const area = runs.map((r) => r.textarea);
      say(
        `load ${(doc.bytes / 1e6).toFixed(2)} MB: editor ${spread(editor)} ms, text area ${spread(area)} ms; per MB in the editor ${(quantile(editor, 0.5) / (doc.bytes / 1e6)).toFixed(0)} ms`,
      );
    }
    for (const q of ["median", "p95"]) {
      const overall = (kind) => quantile(results.keys[kind].flatMap((k) => k.all), q === "median" ? 0.5 : 0.95);
      const bursts = (kind) => results.keys[kind].map((k) => k[q]);
      say(
        `keystroke to paint, ${q} over ${results.keys.editor.length} bursts of ${BURST} keys: editor ${overall("editor").toFixed(0)} ms (bursts ${spread(bursts("editor"))}); ` +
          `text area holding the document ${overall("textarea").toFixed(0)} ms (bursts ${spread(bursts("textarea"))}); ` +
          `empty text area ${overall("empty").toFixed(0)} ms (bursts ${spread(bursts("empty"))}); editor / empty text area ${(overall("editor") / overall("empty")).toFixed(1)}`,
      );
      if (floors) {
        const js = quantile(results.bareJs, q === "median" ? 0.5 : 0.95);
        say(
          `floor, keystroke to paint, ${q}: a bare ProseMirror view holding the same ${bareCount} top-level blocks ${overall("bare").toFixed(0)} ms ` +
            `(bursts ${spread(bursts("bare"))}; its transactions, state and view update, ${js.toFixed(0)} ms); ` +
            `editor / bare view ${(overall("editor") / overall("bare")).toFixed(1)} (goal ${q === "median" ? 50 : 100} ms${overall("bare") > (q === "median" ? 50 : 100) ? ": the floor alone exceeds it" : ""})`,
        );
      }
    }
    say(`memory over the idle window: editor with ${(largest.bytes / 1e6).toFixed(2)} MB ${spread(results.memory.editor)} MiB; a text area with it, added beside: ${spread(results.memory.textarea)} MiB`);
    if (floors) {
      say(`floor, memory: a bare ProseMirror view holding the same blocks, added beside: ${spread(results.memory.bare)} MiB (goal +300 MiB)`);
      for (const doc of documents) {
        const runs = results.floors.get(doc.mb);
        const read = runs.map((r) => r.readMs);
        const both = runs.map((r) => r.readAndBuildMs);
        const editor = results.load.get(doc.mb).map((r) => r.editor);
        say(
          `floor, load ${(doc.bytes / 1e6).toFixed(2)} MB (${runs[0].pieces} pieces, ${runs[0].workers} workers, ${runs[0].blocks} blocks): the reader alone ${spread(read)} ms ` +
            `(workers' processor ${spread(runs.map((r) => r.workerCpuMs))} ms; the same pieces read on the page's thread ${spread(runs.map((r) => r.pageReadMs))} ms); read and built into the framework's nodes ${spread(both)} ms ` +
            `(building on the page ${spread(runs.map((r) => r.buildMs))} ms); editor / read and built ${(quantile(editor, 0.5) / quantile(both, 0.5)).toFixed(1)}` +
            `${doc === largest ? ` (goal 3000 ms${quantile(read, 0.5) > 3000 ? ": the reader alone exceeds it" : ""})` : ""}`,
        );
      }
    }
  } catch (err) {
    console.error(err);
    process.exitCode = 1;
  } finally {
    await Promise.race([app.quit(), sleep(5000)]);
  }
}
