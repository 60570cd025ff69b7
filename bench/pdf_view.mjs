// The PDF view on the 500-page fixture, side by side with bare pdf.js and poppler in one run:
//  - first page visible: the view (from the drop to page 1 drawn) against a bare page of the same embedded
//    pdf.js rendering page 1 from the same asset URL, and against `pdftoppm -f 1 -l 1 -r 96` (neither side pays a
//    program's start: the app runs before the drop, and pdftoppm has next to none); the drop comes as soon as
//    the window shows, and again in a window left open SETTLE_MS first; the bare page's own steps (pdf.js's
//    code, its worker, the document, page 1) are printed as the floor beside them;
//  - scrolling page 1 -> 500 by script, a step per frame: the 95th-percentile frame time, and the web
//    process's memory at page 400 against the bare page once it has drawn every page up to 400; beside it the
//    frame times of the same view standing still (this machine's floor), so the scroll's own share shows;
//  - the Markdown extraction of the 500 pages against `pdftotext`: in Node, and in the app (its Markdown export),
//    each beside pdf.js alone asked for every page's text the same way.
// Each page measurement starts a fresh application; figures are medians of `runs`.
// Run: node bench/pdf_view.mjs [runs]   (VESK_BIN picks the executable; build it first; SCROLL_STEP_PX;
// VESK_DIST names the page build that executable embeds, when it is not this tree's build/dist)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createServer } from "vite";
import { repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 3);
// About half a page a frame: a quick read, faster than a wheel, slower than dragging the scroll bar.
const SCROLL_STEP_PX = Number(process.env.SCROLL_STEP_PX ?? 500);
// How long the window stands open before the settled first-page drop.
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 3000);
const dist = process.env.VESK_DIST ?? path.join(repoRoot, "build", "dist");
const dir = tempDir("vesk-bench-");
const file = path.join(dir, "long-500.pdf");
fs.copyFileSync(path.join(repoRoot, "tests", "fixtures", "pdf", "long-500.pdf"), file);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// The processes below `pid`, with their names.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(entry), name });
    } catch {
      /* gone meanwhile */
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c.pid);
    }
  };
  walk(pid);
  return out;
}

// The vesk started for `appDir` (its data folder is inside), found by its environment.
function veskPid(appDir) {
  const want = `VESK_HOME=${path.join(appDir, "vesk-home")}`;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes("--automation")) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(want)) return Number(entry);
    } catch {
      /* not ours to read, or gone */
    }
  }
  throw new Error("the application's process was not found");
}

// Resident and proportional memory of the web process, in KiB.
function webProcessMemory(appDir) {
  const web = descendants(veskPid(appDir)).filter((p) => p.name.startsWith("WebKitWebProces"));
  if (web.length === 0) throw new Error("no web process");
  let rss = 0;
  let pss = 0;
  for (const { pid } of web) {
    rss += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    pss += Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
  }
  return { rss, pss };
}

// Removed only at the end: a desktop service an application started on the display (the accessibility bus)
// outlives it and keeps its folder's name, and the next application's sandbox fails when that folder is gone.
const appDirs = [];

async function withApp(fn) {
  const appDir = tempDir("vesk-bench-app-");
  appDirs.push(appDir);
  const app = await startApp({ dir: appDir });
  try {
    await waitForPage(app.driver);
    await app.driver.manage().setTimeouts({ script: 600000 });
    return await fn(app.driver, appDir);
  } finally {
    await app.quit();
  }
}

// The embedded pdf.js entry: of the page's pdf.js chunks, the one that exports the set-up.
const chunks = fs
  .readdirSync(path.join(dist, "assets"))
  .filter((f) => /^pdfjs-.*\.js$/.test(f))
  .map((f) => `/assets/${f}`);

// The chunk of the PDF exports (Markdown, text, page pictures): the one that exports `produceFromPdf`.
const produceChunks = fs
  .readdirSync(path.join(dist, "assets"))
  .filter((f) => /^produce-.*\.js$/.test(f))
  .map((f) => `/assets/${f}`);

const assetUrl = "vesk-asset://localhost" + file.split("/").map(encodeURIComponent).join("/");

// In the page: opens the file by a drop, as the user would, and answers when page 1 is drawn, and on the way
// when the view mounted (what is the app's before pdf.js) and when page 1's box appeared (the document open,
// its first page read).
function viewFirstPage(paths, done) {
  const t0 = performance.now();
  let mounted = null;
  let boxed = null;
  // The frames the window drew meanwhile: pdf.js draws a page in animation-frame callbacks, so each step of
  // its drawing waits for the next frame.
  const frames = [];
  let firstFrame = null;
  let last = null;
  let ended = false;
  const tick = (t) => {
    if (last !== null) frames.push(t - last);
    else firstFrame = performance.now() - t0;
    last = t;
    if (!ended) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const watch = new MutationObserver(() => {
    if (mounted === null && document.querySelector(".pdf-view")) mounted = performance.now() - t0;
    if (boxed === null && document.querySelector('.pdf-page[data-page="1"]')) boxed = performance.now() - t0;
    if (document.querySelector('.pdf-page[data-page="1"][data-render-scale]')) {
      watch.disconnect();
      ended = true;
      done({ total: performance.now() - t0, mounted, boxed, firstFrame, frames });
    }
  });
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-render-scale"] });
  window.__VESK_IPC__.event("drag-drop", { paths, position: { x: 0, y: 0 } });
}

// In the page: the same pdf.js, loaded as the view loads it, opening the asset URL by itself and drawing page 1
// at the view's smallest scale; or, with `upTo`, every page up to it, each on a canvas of its own.
async function barePages(chunkUrls, url, upTo, done) {
  try {
    const t0 = performance.now();
    let mod = null;
    for (const c of chunkUrls) {
      const m = await import(c);
      if (m.pdfjs?.getDocument && m.PDF_DOCUMENT_OPTIONS) mod = m;
    }
    const loaded = performance.now() - t0;
    mod.installPdfWorker();
    // The worker pdf.js would start inside getDocument, started a step earlier so that its start is seen.
    const worker = new mod.pdfjs.PDFWorker();
    await worker.promise;
    const workerReady = performance.now() - t0;
    const doc = await mod.pdfjs.getDocument({ url, ...mod.PDF_DOCUMENT_OPTIONS, worker }).promise;
    const opened = performance.now() - t0;
    const column = document.createElement("div");
    column.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:100000;background:#fff";
    document.body.append(column);
    let first = 0;
    for (let n = 1; n <= upTo; n++) {
      const page = await doc.getPage(n);
      const viewport = page.getViewport({ scale: 2 });
      const canvas = document.createElement("canvas");
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      canvas.style.cssText = `display:block;width:${Math.round(viewport.width / 2)}px`;
      column.append(canvas);
      if (!canvas.getContext("2d")) throw new Error(`no 2D context for page ${n}`);
      await page.render({ canvas, viewport }).promise;
      if (n === 1) first = performance.now() - t0;
    }
    done({ first, loaded, workerReady, opened });
  } catch (err) {
    done({ error: String(err) });
  }
}

// In the page: the app's own Markdown export of the file (pdf.js workers as the app starts them), once untimed
// (loading the code is paid once), then `times` timed calls.
// Beside it, in turns, pdf.js alone asked for every page's text from the same asset URL (eight pages in flight,
// nothing done with the text, one worker kept as the export keeps its own): the floor in this web view.
async function inAppMarkdown(chunkUrls, filePath, url, times, done) {
  try {
    let produce = null;
    let mod = null;
    for (const c of chunkUrls) {
      const m = await import(c);
      if (typeof m.produceFromPdf === "function") produce = m.produceFromPdf;
      if (m.pdfjs?.getDocument && m.PDF_DOCUMENT_OPTIONS) mod = m;
    }
    mod.installPdfWorker();
    const worker = new mod.pdfjs.PDFWorker();
    const bareText = async () => {
      const doc = await mod.pdfjs.getDocument({ url, ...mod.PDF_DOCUMENT_OPTIONS, worker }).promise;
      try {
        const pending = [];
        for (let n = 1; n <= doc.numPages; n++) {
          pending.push(doc.getPage(n).then(async (page) => (await page.getTextContent(), page.cleanup())));
          if (pending.length >= 8) await pending.shift();
        }
        await Promise.all(pending);
      } finally {
        await doc.loadingTask.destroy();
      }
    };
    const source = { kind: "pdf", path: filePath, targetPath: "", text: "" };
    const first = await produce(source, "md");
    await bareText();
    const out = [];
    const bare = [];
    const timed = async (run, into) => {
      const t0 = performance.now();
      await run();
      into.push(performance.now() - t0);
    };
    // In turns, each side first every other time: whichever runs first pays for the other's garbage.
    for (let i = 0; i < times; i++) {
      if (i % 2 === 0) {
        await timed(() => produce(source, "md"), out);
        await timed(bareText, bare);
      } else {
        await timed(bareText, bare);
        await timed(() => produce(source, "md"), out);
      }
    }
    worker.destroy();
    done({ times: out, bare, lines: first.text.split("\n").length, cores: navigator.hardwareConcurrency });
  } catch (err) {
    done({ error: String(err) });
  }
}

// In the page: frame times with nothing to do, the floor a scrolled frame cannot go below on this machine.
function idleFrames(count, done) {
  const frames = [];
  let last = null;
  const tick = (t) => {
    if (last !== null) frames.push(t - last);
    last = t;
    if (frames.length >= count) return done(frames);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// In the page: scrolls the view a step per frame until `page`'s top reaches the view's top (or the end),
// and answers the frame times seen on the way.
function scrollTo(step, page, done) {
  const scroller = document.querySelector(".pdf-scroller");
  const target = Math.min(document.querySelector(`.pdf-page[data-page="${page}"]`).offsetTop, scroller.scrollHeight - scroller.clientHeight);
  const frames = [];
  let last = null;
  const tick = (t) => {
    if (last !== null) frames.push(t - last);
    last = t;
    if (scroller.scrollTop >= target - 1) return done(frames);
    scroller.scrollTop = Math.min(target, scroller.scrollTop + step);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

const firstView = [];
const firstSettled = [];
const firstBareSettled = [];
const firstBare = [];
const bareSteps = [];
const appBareText = [];
const poppler = [];
const frames = [];
const idle = [];
const firstSteps = [];
const appMarkdown = [];
let appMarkdownInfo = null;
const viewMemory = [];
const bareMemory = [];
let bareFailure = null;

for (let run = 0; run < runs; run++) {
  const out = path.join(dir, "page");
  const t0 = process.hrtime.bigint();
  execFileSync("pdftoppm", ["-f", "1", "-l", "1", "-r", "96", "-png", file, out]);
  poppler.push(Number(process.hrtime.bigint() - t0) / 1e6);

  firstBare.push(
    await withApp(async (driver) => {
      const r = await driver.executeAsyncScript(`(${barePages})(...arguments)`, chunks, assetUrl, 1);
      if (r.error) throw new Error(r.error);
      bareSteps.push(r);
      const md = await driver.executeAsyncScript(`(${inAppMarkdown})(...arguments)`, [...produceChunks, ...chunks], file, assetUrl, 4);
      if (md.error) throw new Error(md.error);
      appMarkdown.push(median(md.times));
      appBareText.push(median(md.bare));
      appMarkdownInfo = md;
      return r.first;
    }),
  );

  await withApp(async (driver, appDir) => {
    const first = await driver.executeAsyncScript(`(${viewFirstPage})(...arguments)`, [file]);
    firstView.push(first.total);
    firstSteps.push(first);
    // Scrolled once every page's box and text layer exist, as a reader settled in the document would.
    await driver.wait(() => driver.executeScript(`return document.querySelector(".pdf-scroller")?.dataset.readingCopy === "supported"`), 300000);
    idle.push(...(await driver.executeAsyncScript(`(${idleFrames})(...arguments)`, 120)));
    const toward400 = await driver.executeAsyncScript(`(${scrollTo})(...arguments)`, SCROLL_STEP_PX, 400);
    await driver.wait(() => driver.executeScript(`return !!document.querySelector('.pdf-page[data-page="400"][data-render-scale]')`), 60000);
    viewMemory.push(webProcessMemory(appDir));
    const toward500 = await driver.executeAsyncScript(`(${scrollTo})(...arguments)`, SCROLL_STEP_PX, 500);
    frames.push(...toward400, ...toward500);
  });

  // The bare page in a window open as long, its floor.
  firstBareSettled.push(
    await withApp(async (driver) => {
      await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
      const r = await driver.executeAsyncScript(`(${barePages})(...arguments)`, chunks, assetUrl, 1);
      if (r.error) throw new Error(r.error);
      return r.first;
    }),
  );

  // The same drop in a window that has been open a moment, as a reader's would be: whatever the app readies
  // once it is idle after start is ready by then.
  firstSettled.push(
    await withApp(async (driver) => {
      await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
      return (await driver.executeAsyncScript(`(${viewFirstPage})(...arguments)`, [file])).total;
    }),
  );

  if (run === 0) {
    // The bare page drawing every page is the way a view runs out of memory; once is enough to see it.
    await withApp(async (driver, appDir) => {
      const r = await driver.executeAsyncScript(`(${barePages})(...arguments)`, chunks, assetUrl, 400);
      if (r.error) bareFailure = r.error;
      else bareMemory.push(webProcessMemory(appDir));
    }).catch((err) => (bareFailure = String(err)));
  }
}

const server = await createServer({
  root: repoRoot,
  configFile: path.join(repoRoot, "vite.config.ts"),
  // node_modules may be a link out of the tree; the bench reads pdf.js's resources from wherever it is.
  server: { middlewareMode: true, hmr: false, fs: { strict: false } },
  optimizeDeps: { noDiscovery: true, include: [] },
  appType: "custom",
  logLevel: "error",
});
let text;
try {
  const { measurePdfToMarkdown } = await server.ssrLoadModule("/bench/pdf_markdown.ts");
  text = await measurePdfToMarkdown(repoRoot, file, runs);
} finally {
  await server.close();
}

const sorted = [...frames].sort((a, b) => a - b);
const p95 = sorted[Math.floor(sorted.length * 0.95)] ?? NaN;
const idleSorted = [...idle].sort((a, b) => a - b);
const idleP95 = idleSorted[Math.floor(idleSorted.length * 0.95)] ?? NaN;
const view = median(firstView);
const stepsOfMedian = firstSteps.find((f) => f.total === view) ?? firstSteps[0];
const bare = median(firstBare);
const pop = median(poppler);
const memory = viewMemory.sort((a, b) => a.rss - b.rss)[Math.floor(viewMemory.length / 2)];

console.log(`file: long-500.pdf, ${fs.statSync(file).size} bytes, 500 pages; ${runs} runs, medians`);
console.log(`first page visible: view ${ms(view)} | bare pdf.js ${ms(bare)} (${(view / bare).toFixed(2)}x, goal <= 1.0x) | pdftoppm -r 96 ${ms(pop)} (${(view / pop).toFixed(2)}x, goal <= 2x)`);
const bareOfMedian = bareSteps.find((b) => b.first === bare) ?? bareSteps[0];
console.log(
  `  the floor, pdf.js alone (the bare page's median run): its code loaded ${ms(bareOfMedian.loaded)}, its worker ready ${ms(bareOfMedian.workerReady)}, ` +
    `the document open ${ms(bareOfMedian.opened)}, page 1 drawn ${ms(bareOfMedian.first)} = ${(bare / pop).toFixed(2)}x pdftoppm`,
);
const settled = median(firstSettled);
const bareSettled = median(firstBareSettled);
console.log(
  `  in a window open ${SETTLE_MS / 1000} s before the drop: view ${ms(settled)} (${(settled / pop).toFixed(2)}x pdftoppm) | ` +
    `bare pdf.js ${ms(bareSettled)} (${(bareSettled / pop).toFixed(2)}x pdftoppm, the floor there)`,
);
console.log(
  `  the view's median run: the view mounted at ${ms(stepsOfMedian.mounted)}, page 1's box (document open) at ${ms(stepsOfMedian.boxed)}, ` +
    `page 1 drawn ${ms(view - stepsOfMedian.boxed)} later; the window's first frame after the drop at ` +
    (stepsOfMedian.firstFrame === null ? "none" : ms(stepsOfMedian.firstFrame)) +
    (stepsOfMedian.frames.length > 0
      ? `, then ${stepsOfMedian.frames.length} more, median ${ms(median(stepsOfMedian.frames))}, longest ${ms(Math.max(...stepsOfMedian.frames))}`
      : ", no other before page 1 was drawn"),
);
console.log(`scrolling 1 -> 500, ${SCROLL_STEP_PX} px a frame: ${frames.length} frames, p95 ${sorted.length ? p95.toFixed(1) : "-"} ms (goal <= 20 ms), median ${median(frames).toFixed(1)} ms, worst ${sorted.at(-1)?.toFixed(1)} ms`);
console.log(
  `  the same view standing still: ${idle.length} frames, p95 ${idleP95.toFixed(1)} ms, median ${median(idle).toFixed(1)} ms; ` +
    `the scroll's own share at p95 ${(p95 - idleP95).toFixed(1)} ms, at the median ${(median(frames) - median(idle)).toFixed(1)} ms`,
);
console.log(
  `web process at page 400: view RSS ${mib(memory.rss)} PSS ${mib(memory.pss)} (goal <= 600 MB) | bare, every page drawn: ` +
    (bareFailure ? `failed: ${bareFailure}` : `RSS ${mib(bareMemory[0].rss)} PSS ${mib(bareMemory[0].pss)}`),
);
console.log(`pdfToMarkdown, 500 pages, in Node (pdf.js worker on the caller's thread): ${ms(text.markdownMs)} | pdftotext ${ms(text.pdftotextMs)} (${(text.markdownMs / text.pdftotextMs).toFixed(2)}x, goal <= 3x)`);
console.log(
  `  pdf.js alone asked for every page's text, the same way: ${ms(text.bareTextMs)} (${(text.bareTextMs / text.pdftotextMs).toFixed(2)}x pdftotext); ` +
    `ours beyond it ${ms(text.markdownMs - text.bareTextMs)}`,
);
const appMd = median(appMarkdown);
console.log(
  `pdfToMarkdown, 500 pages, in the app (its Markdown export, ${appMarkdownInfo.cores} cores seen): ${ms(appMd)} | pdftotext ${ms(text.pdftotextMs)} (${(appMd / text.pdftotextMs).toFixed(2)}x, goal <= 3x)`,
);
const appBare = median(appBareText);
console.log(`  pdf.js alone in the app, every page's text the same way: ${ms(appBare)} (${(appBare / text.pdftotextMs).toFixed(2)}x pdftotext); ours beyond it ${ms(appMd - appBare)}`);
for (const d of [dir, ...appDirs]) {
  try {
    fs.rmSync(d, { recursive: true, force: true });
  } catch {
    // The web process may still be writing its caches.
  }
}
process.exit(0);
