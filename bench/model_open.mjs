// Opening big 3D models: from the drop to the first frame that holds the model, in our views, beside the
// yardstick: a bare three.js page (bench/model_bare, built here into bench/out/model-bare) in the same
// WebKitGTK (its MiniBrowser), served from a local HTTP server, timed from the request to the first frame.
// Both sides time the same span: ours loads the view's code and makes its viewer after the drop, so the bare
// page loads three.js and makes its renderer after the request (its set-up is printed on its own).
//   glb:   a terrain of 999,698 triangles as GLB (the classic view) vs GLTFLoader        goal ≤ 1.5×
//   stl:   the same kind of terrain as a 150 MB binary STL (the large view) vs STLLoader  goal ≤ 1.2×, less memory
//   blend: the 1M-triangle terrain as .blend (the Blender view) vs Blender's GLB of it     goal ≤ 2×
// Memory: the peak resident size of the page's processes (WebKit's web and GPU processes) and of every process
// of the application or browser, sampled every 100 ms while the model opens. Each open starts a fresh
// application or browser; figures are medians of `runs`, the two sides taken in turn. Inputs are made on
// demand into bench/.cache/models (bench/model_inputs.mjs; the .blend needs Blender).
// Run: node bench/model_open.mjs [runs] [glb,stl,blend]   (VESK_BIN picks the executable; build it first;
// VESK_BASE_BIN, an earlier build's copy with its libvesk-app.so beside it, is timed in the same turns)
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { build } from "vite";
import { repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
import { blendModel, glbModel, stlModel } from "./model_inputs.mjs";

const runs = Number(process.argv[2] ?? 3);
const baseBin = process.env.VESK_BASE_BIN;
const cases = (process.argv[3] ?? "glb,stl,blend").split(",");
const miniBrowser = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (bytes) => (bytes / 1048576).toFixed(0);

// In the page: opens the file by a drop and answers, two frames after the view first showed the model (its
// readout or info box), the milliseconds since the drop, or the view's error.
function openByDrop(paths, shownSelector, done) {
  const t0 = performance.now();
  const watch = new MutationObserver(() => {
    const shown = document.querySelector(shownSelector);
    const failed = document.querySelector("[role=alert]");
    if (!shown && !failed) return;
    watch.disconnect();
    if (failed) done(`error: ${failed.textContent}`);
    else requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
  });
  watch.observe(document.body, { subtree: true, childList: true });
  window.__VESK_IPC__.event("drag-drop", { paths, position: { x: 0, y: 0 } });
}

// Every process started with this app's own data folder (the harness gives each its own), and what they
// start in turn; WebKitWebDriver itself is left out.
function processesOf(dir) {
  const marker = `VESK_HOME=${path.join(dir, "vesk-home")}`;
  const parent = new Map();
  const roots = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (comm.startsWith("WebKitWebDrive")) continue;
      parent.set(Number(name), { ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]), comm });
      if (fs.readFileSync(`/proc/${name}/environ`, "latin1").split("\0").includes(marker)) roots.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  const found = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of parent) if (!found.has(pid) && found.has(p.ppid)) found.add(pid), (grew = true);
  }
  return [...found].map((pid) => ({ pid, comm: parent.get(pid)?.comm ?? "" }));
}

const rssKiB = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
};

// Samples until stopped; answers the peaks in KiB: { page, all }.
function sampleMemory(dir) {
  let page = 0;
  let all = 0;
  let procs = processesOf(dir);
  let tick = 0;
  const timer = setInterval(() => {
    if (++tick % 10 === 0) procs = processesOf(dir);
    let p = 0;
    let a = 0;
    for (const { pid, comm } of procs) {
      const r = rssKiB(pid);
      a += r;
      if (/^WebKit(Web|GPU)Proc/.test(comm)) p += r;
    }
    page = Math.max(page, p);
    all = Math.max(all, a);
  }, 100);
  return () => {
    clearInterval(timer);
    return { page, all };
  };
}

const dirs = [];
async function oursOnce(file, shownSelector, binary = undefined) {
  const dir = tempDir("vesk-bench-model-");
  dirs.push(dir);
  const copy = path.join(dir, path.basename(file));
  try {
    fs.linkSync(file, copy);
  } catch {
    fs.copyFileSync(file, copy);
  }
  const app = await startApp({ dir, ...(binary ? { binary } : {}) });
  try {
    await waitForPage(app.driver);
    await app.driver.manage().setTimeouts({ script: 600000 });
    const stop = sampleMemory(dir);
    const ms = await app.driver.executeAsyncScript(`(${openByDrop})(...arguments)`, [copy], shownSelector);
    const mem = stop();
    if (typeof ms === "string") throw new Error(ms);
    return { ms, ...mem };
  } finally {
    await app.quit();
  }
}

// The bare page and the one model from one local server; only these names are served.
const TYPES = { ".html": "text/html", ".js": "text/javascript" };
async function serveBare() {
  const out = path.join(repoRoot, "bench", "out", "model-bare");
  await build({ configFile: path.join(repoRoot, "bench", "model_bare", "vite.config.mjs") });
  let model = null;
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
    if (model && name === `/${path.basename(model)}`) {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": fs.statSync(model).size });
      fs.createReadStream(model).pipe(res);
      return;
    }
    const file = path.join(out, name === "/" ? "index.html" : name);
    if (!file.startsWith(out + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, { "Content-Type": TYPES[path.extname(name)] ?? "text/html", "Content-Length": body.length });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/`, serve: (file) => (model = file) };
}

async function bareOnce(bare, file) {
  const dir = tempDir("vesk-bench-model-bare-");
  dirs.push(dir);
  bare.serve(file);
  const browser = await startApp({ dir, binary: miniBrowser });
  try {
    await browser.driver.get(bare.url);
    await browser.driver.wait(() => browser.driver.executeScript("return typeof window.openModel === 'function'"), 30000);
    await browser.driver.manage().setTimeouts({ script: 600000 });
    const stop = sampleMemory(dir);
    const answer = await browser.driver.executeAsyncScript(
      "const done = arguments[1]; window.openModel(arguments[0]).then(done, (e) => done(`error: ${e}`))",
      path.basename(file),
    );
    const mem = stop();
    if (typeof answer === "string") throw new Error(answer);
    return { ...answer, ...mem };
  } finally {
    await browser.quit();
  }
}

function report(what, goal, ours, theirs) {
  const pick = (xs, k) => median(xs.map((x) => x[k]));
  const a = pick(ours, "ms");
  const b = pick(theirs, "ms");
  console.log(`${what}: ${a.toFixed(0)} ms; three.js alone: ${b.toFixed(0)} ms; ratio ${(a / b).toFixed(2)} (goal ≤ ${goal})`);
  console.log(
    `  peak memory, page processes: ${mib(pick(ours, "page") * 1024)} MiB vs ${mib(pick(theirs, "page") * 1024)} MiB;` +
      ` all processes: ${mib(pick(ours, "all") * 1024)} MiB vs ${mib(pick(theirs, "all") * 1024)} MiB`,
  );
  console.log(`  runs, ours: ${ours.map((x) => x.ms.toFixed(0)).join(" ")}; alone: ${theirs.map((x) => x.ms.toFixed(0)).join(" ")}`);
  console.log(
    `  three.js alone, median set-up (code and renderer) ${pick(theirs, "setup").toFixed(0)} ms, read ${pick(theirs, "read").toFixed(0)} ms,` +
      ` read and parsed ${pick(theirs, "parsed").toFixed(0)} ms; ratio without its set-up ${(a / (b - pick(theirs, "setup"))).toFixed(2)}`,
  );
}

const bare = await serveBare();
try {
  const plan = {
    glb: () => ({ what: "1M-triangle GLB", goal: 1.5, ours: glbModel(), theirs: null, shown: "[data-model3d-readout]" }),
    stl: () => ({ what: "150 MB binary STL", goal: 1.2, ours: stlModel(), theirs: null, shown: "[data-model3d-readout]" }),
    blend: () => {
      const b = blendModel();
      return b && { what: "1M-triangle .blend (bare: Blender's GLB of it)", goal: 2, ours: b.blend, theirs: b.glb, shown: "[data-blend-info]" };
    },
  };
  for (const name of cases) {
    const c = plan[name]?.();
    if (!c) {
      console.log(`${name}: skipped (${plan[name] ? "no blender" : "unknown case"})`);
      continue;
    }
    const ours = [];
    const base = [];
    const theirs = [];
    for (let i = 0; i < runs; i += 1) {
      ours.push(await oursOnce(c.ours, c.shown));
      if (baseBin) base.push(await oursOnce(c.ours, c.shown, baseBin));
      theirs.push(await bareOnce(bare, c.theirs ?? c.ours));
    }
    report(`${c.what} (${mib(fs.statSync(c.ours).size)} MiB), drop to first frame`, c.goal, ours, theirs);
    if (baseBin) report(`  the same, earlier build (${baseBin})`, c.goal, base, theirs);
  }
} finally {
  bare.server.close();
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
}
