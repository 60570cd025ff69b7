// Opening a drawing in the CAD view: from the drop to the drawing shown (its toolbar appears once the first
// frame is drawn), for the ezdxf-made drawing of bench/cad.ts and for a DWG sample, beside the yardstick: a
// bare page with dxf-viewer alone (bench/cad_bare, built here into bench/out/cad-bare) in the same WebKitGTK
// (its MiniBrowser), served from a local HTTP server, opening the same DXF with the same font, timed from the
// request to the first frame. Each open starts a fresh application or browser; figures are medians of `runs`,
// the two sides taken in turn.
// Run: node bench/cad_open.mjs [runs] [dxf file]   (VESK_BIN picks the executable; build it first)
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { build } from "vite";
import { repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
import { cutCadFont } from "../tools/page-build/cadFont.mjs";

const runs = Number(process.argv[2] ?? 3);
const dxf = process.argv[3] ?? path.join(repoRoot, "bench", "out", "cad", "drawing-5mb.dxf");
const dwg = path.join(repoRoot, "tests", "fixtures", "cad", "dwg", "2000-Text.dwg");
const miniBrowser = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (file) => (fs.statSync(file).size / 1048576).toFixed(1);

// In the page: opens the file by a drop and answers when the drawing's toolbar is there (or its error).
function openByDrop(paths, done) {
  const t0 = performance.now();
  const watch = new MutationObserver(() => {
    const shown = document.querySelector("[data-cad-layers]");
    const failed = document.querySelector(".vesk-cad__error");
    if (shown || failed) {
      watch.disconnect();
      done(failed ? `error: ${failed.textContent}` : performance.now() - t0);
    }
  });
  watch.observe(document.body, { subtree: true, childList: true });
  window.__VESK_IPC__.event("drag-drop", { paths, position: { x: 0, y: 0 } });
}

const dirs = [];
async function openOnce(file) {
  const dir = tempDir("vesk-bench-cad-");
  dirs.push(dir);
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  const app = await startApp({ dir });
  try {
    await waitForPage(app.driver);
    await app.driver.manage().setTimeouts({ script: 300000 });
    const result = await app.driver.executeAsyncScript(`(${openByDrop})(...arguments)`, [copy]);
    if (typeof result === "string") throw new Error(result);
    return result;
  } finally {
    await app.quit();
  }
}

// The bare page, the drawing and the font from one local server; only these three names are served.
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".dxf": "application/dxf", ".ttf": "font/ttf" };
async function serveBare(drawing) {
  const out = path.join(repoRoot, "bench", "out", "cad-bare");
  await build({ configFile: path.join(repoRoot, "bench", "cad_bare", "vite.config.mjs") });
  const font = cutCadFont(path.join(repoRoot, "bench", "out", "cad", "font"));
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
    let body = null;
    if (name === "/drawing.dxf") body = fs.readFileSync(drawing);
    else if (name === "/NotoSansSC-Regular.ttf") body = font;
    else {
      const file = path.join(out, name === "/" ? "index.html" : name);
      if (file.startsWith(out + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) body = fs.readFileSync(file);
    }
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(name)] ?? "text/html", "Content-Length": body.length });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

async function bareOnce(url) {
  const dir = tempDir("vesk-bench-cad-bare-");
  dirs.push(dir);
  const browser = await startApp({ dir, binary: miniBrowser });
  try {
    await browser.driver.get(url);
    await browser.driver.wait(() => browser.driver.executeScript("return typeof window.openDrawing === 'function'"), 30000);
    await browser.driver.manage().setTimeouts({ script: 300000 });
    return await browser.driver.executeAsyncScript("const done = arguments[0]; window.openDrawing('drawing.dxf', 'NotoSansSC-Regular.ttf').then(done, (e) => done(`error: ${e}`))");
  } finally {
    await browser.quit();
  }
}

try {
  if (!fs.existsSync(dxf)) {
    console.log(`${dxf} is missing: run npx vite-node bench/cad.ts first`);
  } else {
    const bare = await serveBare(dxf);
    const ours = [];
    const theirs = [];
    try {
      for (let i = 0; i < runs; i += 1) {
        ours.push(await openOnce(dxf));
        const t = await bareOnce(bare.url);
        if (typeof t === "string") throw new Error(t);
        theirs.push(t);
      }
    } finally {
      bare.server.close();
    }
    const a = median(ours);
    const b = median(theirs);
    console.log(`open to first frame, ${path.basename(dxf)} (${mib(dxf)} MiB): ${a.toFixed(0)} ms; dxf-viewer alone: ${b.toFixed(0)} ms; ratio ${(a / b).toFixed(2)}`);
    console.log(`  runs, ours: ${ours.map((x) => x.toFixed(0)).join(" ")}; alone: ${theirs.map((x) => x.toFixed(0)).join(" ")}`);
  }
  if (!fs.existsSync(dwg)) console.log(`${dwg} is missing`);
  else {
    const times = [];
    for (let i = 0; i < runs; i += 1) times.push(await openOnce(dwg));
    console.log(`open to first frame, ${path.basename(dwg)} (${mib(dwg)} MiB): ${median(times).toFixed(0)} ms (runs ${times.map((x) => x.toFixed(0)).join(" ")})`);
  }
} finally {
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
}
