// Opens the 200,000-row workbook (and its 65,536-row .xls) in the application and prints the time to the
// first painted page and to the whole workbook being read (paging bar shown), the peak memory of the app's
// processes (PSS, below), and LibreOffice converting the same file to CSV side by side (time and peak memory). Then
// scrolls a 100,000-row sheet with a picture (rendered whole, virtualised) and prints frame times.
// The workbooks are made on first run into bench/out/sheets/ (git-ignored) by
// tests/fixtures/office/make-sheets.sh --big.
// Run: VESK_BIN=$PWD/build/vesk node bench/office_sheet.mjs [scroll]   ("scroll": only the scrolling part)
//      node bench/office_sheet.mjs --runs 3 --base /path/to/other/build/vesk --files xlsx,xls
// --runs repeats each open and prints medians; --files picks among xlsx, xls and scroll; --base opens the same files with another build in the same runs,
// alternating with this one. Each build's line also gives the peak by process, the view's own phases (from its
// debug log) and a floor: the same app opening a 10 KB workbook, the memory WebKit's processes take anyway.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, runVesk, startApp, tempDir, vesk, waitForPage } from "../e2e/harness.mjs";

const cache = path.join(repoRoot, "bench", "out", "sheets");
const big = path.join(cache, "big-200k.xlsx");
const bigXls = path.join(cache, "big-200k.xls");
const pictured = process.env.SHEET_SCROLL_FILE ?? path.join(cache, "rows-100k-picture.xlsx");
if (!fs.existsSync(big) || !fs.existsSync(bigXls) || !fs.existsSync(pictured)) {
  console.log("making the big workbooks (LibreOffice, a few minutes)…");
  execFileSync(path.join(repoRoot, "tests", "fixtures", "office", "make-sheets.sh"), ["--big", cache], { stdio: "inherit" });
}

// Memory, the same measure on both sides: the proportional set size (PSS) summed over the side's processes,
// sampled every 100 ms through the open (LibreOffice: its process tree until it exits; the app: from the
// hand-over until ready). PSS shares each page among the processes that map it, so a library mapped by the UI,
// the web and the network process alike is counted once, not three times as summed resident sets count it.
// Since PSS also shares pages with processes outside the side (another instance of the same program running
// meanwhile makes both look smaller), each sample also counts the side's pages once by themselves: file-backed
// and shared mappings once however many of the side's processes map them, private memory per process.
// Resident sets summed are printed for reference. The display server and the test driver serve the bench, not
// the app (LibreOffice's headless side has neither), and are left out; processes below them still count.
const BENCH_PROCESSES = new Set(["Xvfb", "WebKitWebDriver"]);

function children() {
  const kids = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(pid));
    } catch {
      /* gone */
    }
  }
  return kids;
}

// The processes below `rootPid` (and it, with `self`), without the bench's own helpers.
function sideProcesses(rootPid, self = false) {
  const kids = children();
  const out = [];
  const walk = (pid) => {
    for (const k of kids.get(pid) ?? []) {
      try {
        const name = fs.readFileSync(`/proc/${k}/comm`, "utf8").trim();
        if (!BENCH_PROCESSES.has(name)) out.push({ pid: k, name });
      } catch {
        /* gone */
      }
      walk(k);
    }
  };
  if (self) out.push({ pid: rootPid, name: "?" });
  walk(rootPid);
  return out;
}

// One sample of a side: PSS, its pages counted once within the side, and resident sets, in KiB; by process
// name the PSS. Counted once: a process's private pages (anonymous, or its own copies of a file's pages) as
// they are, and the pages it shares with any other process once per file and offset for the whole side.
function sampleSide(procs) {
  const shared = new Map();
  let pss = 0;
  let rss = 0;
  let own = 0;
  const byName = new Map();
  for (const { pid, name } of procs) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue;
    }
    let key = null;
    let keyShared = 0;
    let mine = 0;
    const close = () => {
      if (key !== null && keyShared) shared.set(key, Math.max(shared.get(key) ?? 0, keyShared));
      keyShared = 0;
    };
    for (const line of text.split("\n")) {
      const m = /^(Rss|Pss|Shared_Clean|Shared_Dirty|Private_Clean|Private_Dirty):\s+(\d+)/.exec(line);
      if (!m) {
        // A mapping's header: file-backed and shared memory are keyed by device, inode and offset.
        const h = /^[0-9a-f]+-[0-9a-f]+ \S+ ([0-9a-f]+) (\S+) (\d+)/.exec(line);
        if (h) {
          close();
          key = h[3] === "0" ? null : `${h[2]}:${h[3]}:${h[1]}`;
        }
        continue;
      }
      const kib = Number(m[2]);
      switch (m[1]) {
        case "Pss":
          pss += kib;
          mine += kib;
          break;
        case "Rss":
          rss += kib;
          if (key === null) own += kib;
          break;
        case "Shared_Clean":
        case "Shared_Dirty":
          if (key !== null) keyShared += kib;
          break;
        default:
          if (key !== null) own += kib;
      }
    }
    close();
    byName.set(name, (byName.get(name) ?? 0) + mine);
  }
  let once = own;
  for (const k of shared.values()) once += k;
  return { pss, once, rss, byName };
}

// Peaks of each measure over a side's samples.
class Peaks {
  pss = 0;
  once = 0;
  rss = 0;
  byName = new Map();
  add(sample) {
    this.pss = Math.max(this.pss, sample.pss);
    this.once = Math.max(this.once, sample.once);
    this.rss = Math.max(this.rss, sample.rss);
    for (const [n, kib] of sample.byName) this.byName.set(n, Math.max(this.byName.get(n) ?? 0, kib));
  }
  get parts() {
    return [...this.byName].sort((a, b) => b[1] - a[1]).map(([n, kib]) => `${n} ${(kib / 1024).toFixed(0)}`).join(", ");
  }
}

const mb = (kib) => (kib / 1024).toFixed(0);

async function libreOffice(file) {
  const out = tempDir("vesk-bench-lo-");
  const t0 = process.hrtime.bigint();
  const child = spawn("soffice", ["--headless", "--convert-to", "csv", "--outdir", out, file], { env: { ...process.env, HOME: out }, stdio: "ignore" });
  const peaks = new Peaks();
  const sampler = setInterval(() => peaks.add(sampleSide(sideProcesses(child.pid, true))), 100);
  const code = await new Promise((resolve) => child.on("exit", (c) => resolve(c)));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  clearInterval(sampler);
  fs.rmSync(out, { recursive: true, force: true });
  if (code !== 0) throw new Error(`soffice failed on ${file} (${code})`);
  return { ms, peaks };
}

// until: "ready" waits for the whole workbook (the paging bar or the note); "cell" for the first cell shown and
// two seconds more (a small workbook has no paging bar).
async function openInApp(file, binary = vesk, until = "ready") {
  const dir = tempDir("vesk-bench-");
  const app = await startApp({ dir, binary });
  try {
    const { driver, env } = app;
    await waitForPage(driver);
    const peaks = new Peaks();
    const sample = () => peaks.add(sampleSide(sideProcesses(process.pid)));
    const sampler = setInterval(sample, 100);
    const t0 = process.hrtime.bigint();
    const handed = await runVesk([file], { env, cwd: dir, binary });
    if (handed.code !== 0) throw new Error(handed.out);
    let firstMs = 0;
    for (;;) {
      const state = await driver.executeScript("return { cell: !!document.querySelector('.xlsx-host td[data-addr]'), ready: !!document.querySelector('.xlsx-paging, .xlsx-note'), error: document.querySelector('.xlsx-error')?.textContent ?? null }");
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (state.error) throw new Error(state.error);
      if (state.cell && !firstMs) firstMs = ms;
      if (until === "cell" && firstMs) await new Promise((r) => setTimeout(r, 2000));
      if (state.ready || (until === "cell" && firstMs)) {
        clearInterval(sampler);
        sample();
        // What the app still holds once the open has settled (a second later), beside its peak.
        await new Promise((r) => setTimeout(r, 1000));
        const held = sampleSide(sideProcesses(process.pid));
        return { firstMs, readyMs: ms, peaks, held, timings: until === "ready" ? await viewTimings(dir) : "", app };
      }
      if (ms > 600_000) throw new Error("not ready after 10 minutes");
    }
  } catch (err) {
    await app.quit();
    throw err;
  }
}

// The view's phases as it logged them (ms from its start; the worker's from the load's start).
async function viewTimings(dir) {
  const log = path.join(dir, "runtime", "vesk", "nolt-debug.log");
  for (let i = 0; i < 20; i++) {
    const line = fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter((l) => l.includes("xlsx open timings:")).pop() : undefined;
    if (line) return line.slice(line.indexOf("timings:") + 9);
    await new Promise((r) => setTimeout(r, 100));
  }
  return "(not logged by this build)";
}

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const loadAvg = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const runs = Math.max(1, Number(option("--runs", "1")) || 1);
const base = option("--base", null);
const builds = base ? [["this build", vesk], ["base", base]] : [["vesk", vesk]];
const chosen = option("--files", "xlsx,xls").split(",");
const onlyScroll = process.argv[2] === "scroll";
const small = path.join(repoRoot, "tests", "fixtures", "office", "sheets", "features.xlsx");
console.log(`load average at start: ${loadAvg()}`);
for (const file of onlyScroll ? [] : [big, bigXls].filter((f) => chosen.includes(path.extname(f).slice(1)))) {
  const lo = [];
  const apps = new Map(builds.map(([name]) => [name, []]));
  const floors = new Map(builds.map(([name]) => [name, []]));
  for (let run = 0; run < runs; run++) {
    lo.push(await libreOffice(file));
    // Alternating which build goes first spreads a change of load over both.
    for (const [name, binary] of run % 2 ? [...builds].reverse() : builds) {
      const r = await openInApp(file, binary);
      await r.app.quit();
      apps.get(name).push(r);
      if (run === 0) {
        const f = await openInApp(small, binary, "cell");
        await f.app.quit();
        floors.get(name).push(f);
      }
    }
  }
  const loMs = median(lo.map((r) => r.ms));
  const loPss = median(lo.map((r) => r.peaks.pss));
  const memory = (peaks) => `peak PSS ${mb(peaks.pss)} MB, counted once ${mb(peaks.once)} MB, resident ${mb(peaks.rss)} MB`;
  const m = (key) => median(lo.map((r) => r.peaks[key]));
  console.log(`${path.basename(file)}: LibreOffice to CSV ${loMs.toFixed(0)} ms, ${memory({ pss: m("pss"), once: m("once"), rss: m("rss") })}${runs > 1 ? ` (medians of ${runs})` : ""}`);
  for (const [name, results] of apps) {
    const first = median(results.map((r) => r.firstMs));
    const ready = median(results.map((r) => r.readyMs));
    const peaks = { pss: median(results.map((r) => r.peaks.pss)), once: median(results.map((r) => r.peaks.once)), rss: median(results.map((r) => r.peaks.rss)) };
    console.log(`  ${name}: first page ${first.toFixed(0)} ms (${(first / loMs).toFixed(2)}×), ready ${ready.toFixed(0)} ms (${(ready / loMs).toFixed(2)}×), ${memory(peaks)} (PSS ${(peaks.pss / loPss).toFixed(2)}× LibreOffice's); runs first/ready/PSS: ${results.map((r) => `${r.firstMs.toFixed(0)}/${r.readyMs.toFixed(0)}/${mb(r.peaks.pss)}`).join(" ")}`);
    const last = results.at(-1);
    console.log(`    peak PSS by process (MB), last run: ${last.peaks.parts}; a second after ready: PSS ${mb(last.held.pss)} MB, counted once ${mb(last.held.once)} MB`);
    console.log(`    view phases, last run: ${last.timings}`);
    const floor = floors.get(name)[0];
    if (floor) console.log(`    floor: the same app opening ${path.basename(small)}: ${memory(floor.peaks)} (${floor.peaks.parts})`);
  }
  console.log(`  load average now: ${loadAvg()}`);
}

// Scrolling a whole-rendered sheet: frame times while the view scrolls down at a steady pace (left out when
// --files names only workbooks to open).
if (onlyScroll || !process.argv.includes("--files") || chosen.includes("scroll")) {
  const dir = tempDir("vesk-bench-");
  const app = await startApp({ dir, args: [pictured] });
  try {
    const { driver } = app;
    await waitForPage(driver);
    await driver.wait(() => driver.executeScript("return !!document.querySelector('.xlsx-drawing-image') && !!document.querySelector('.xlsx-host td[data-addr]')"), 600_000);
    const frames = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const host = document.querySelector(".xlsx-host");
      const times = [];
      let last = performance.now();
      const end = last + 5000;
      const step = (t) => {
        times.push(t - last);
        last = t;
        host.scrollTop += 120;
        if (t < end) requestAnimationFrame(step); else done(times);
      };
      requestAnimationFrame(step);
    `);
    frames.sort((a, b) => a - b);
    const pick = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))];
    const fps = 1000 / (frames.reduce((a, b) => a + b, 0) / frames.length);
    console.log(`scrolling ${path.basename(pictured)}: ${frames.length} frames, ${fps.toFixed(1)} fps, median ${pick(0.5).toFixed(1)} ms, p95 ${pick(0.95).toFixed(1)} ms, worst ${frames[frames.length - 1].toFixed(1)} ms`);
  } finally {
    await app.quit();
  }
}
