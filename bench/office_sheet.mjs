// Opens the 200,000-row workbook (and its 65,536-row .xls) in the application and prints the time to the
// first painted page and to the whole workbook being read (paging bar shown), the peak memory of the app's
// processes, and LibreOffice converting the same file to CSV side by side (time and peak memory). Then
// scrolls a 100,000-row sheet with a picture (rendered whole, virtualised) and prints frame times.
// The workbooks are made on first run into bench/out/sheets/ (git-ignored) by
// tests/fixtures/office/make-sheets.sh --big.
// Run: VESK_BIN=$PWD/build/vesk node bench/office_sheet.mjs [scroll]   ("scroll": only the scrolling part)
//      node bench/office_sheet.mjs --runs 3 --base /path/to/other/build/vesk --files xlsx,xls
// --runs repeats each open and prints medians; --files picks among xlsx, xls and scroll; --base opens the same files with another build in the same runs,
// alternating with this one. Each build's line also gives the peak by process, the view's own phases (from its
// debug log) and a floor: the same app opening a 10 KB workbook, the memory WebKit's processes take anyway.
import { execFileSync, spawnSync } from "node:child_process";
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

function libreOffice(file) {
  const out = tempDir("vesk-bench-lo-");
  const t0 = process.hrtime.bigint();
  const res = spawnSync("/usr/bin/time", ["-f", "%M", "soffice", "--headless", "--convert-to", "csv", "--outdir", out, file], {
    env: { ...process.env, HOME: out },
    encoding: "utf8",
    stdio: ["ignore", "ignore", "pipe"],
  }).stderr;
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { ms, peakMb: Number(res.trim().split("\n").pop()) / 1024 };
}

// Resident memory of the app's processes (the app and its web processes, below the WebDriver), in MB, and by
// process name.
const BENCH_PROCESSES = new Set(["Xvfb", "WebKitWebDriver"]);

function treeRssMb(rootPid, byName = null) {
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
  let kb = 0;
  const walk = (pid) => {
    for (const k of kids.get(pid) ?? []) {
      try {
        const status = fs.readFileSync(`/proc/${k}/status`, "utf8");
        const name = /Name:\s+(\S+)/.exec(status)?.[1] ?? "?";
        // The display server and the test driver serve the bench, not the app (LibreOffice's side has neither);
        // the app runs below the driver, so its children are still walked.
        const m = BENCH_PROCESSES.has(name) ? null : /VmRSS:\s+(\d+)/.exec(status);
        if (m) kb += Number(m[1]);
        if (m && byName) byName.set(name, (byName.get(name) ?? 0) + Number(m[1]) / 1024);
      } catch {
        /* gone */
      }
      walk(k);
    }
  };
  walk(rootPid);
  return kb / 1024;
}

// until: "ready" waits for the whole workbook (the paging bar or the note); "cell" for the first cell shown and
// two seconds more (a small workbook has no paging bar).
async function openInApp(file, binary = vesk, until = "ready") {
  const dir = tempDir("vesk-bench-");
  const app = await startApp({ dir, binary });
  try {
    const { driver, env } = app;
    await waitForPage(driver);
    let peak = 0;
    const byName = new Map();
    const sample = setInterval(() => {
      const now = new Map();
      peak = Math.max(peak, treeRssMb(process.pid, now));
      for (const [n, mb] of now) byName.set(n, Math.max(byName.get(n) ?? 0, mb));
    }, 100);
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
        clearInterval(sample);
        const parts = [...byName].sort((a, b) => b[1] - a[1]).map(([n, mb]) => `${n} ${mb.toFixed(0)}`).join(", ");
        return { firstMs, readyMs: ms, peakMb: Math.max(peak, treeRssMb(process.pid)), parts, timings: until === "ready" ? await viewTimings(dir) : "", app };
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
    lo.push(libreOffice(file));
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
  console.log(`${path.basename(file)}: LibreOffice to CSV ${loMs.toFixed(0)} ms, peak ${median(lo.map((r) => r.peakMb)).toFixed(0)} MB${runs > 1 ? ` (medians of ${runs})` : ""}`);
  for (const [name, results] of apps) {
    const first = median(results.map((r) => r.firstMs));
    const ready = median(results.map((r) => r.readyMs));
    console.log(`  ${name}: first page ${first.toFixed(0)} ms (${(first / loMs).toFixed(2)}×), ready ${ready.toFixed(0)} ms (${(ready / loMs).toFixed(2)}×), peak ${median(results.map((r) => r.peakMb)).toFixed(0)} MB; runs first/ready: ${results.map((r) => `${r.firstMs.toFixed(0)}/${r.readyMs.toFixed(0)}`).join(" ")}`);
    console.log(`    peak by process (MB), last run: ${results.at(-1).parts}`);
    console.log(`    view phases, last run: ${results.at(-1).timings}`);
    const floor = floors.get(name)[0];
    if (floor) console.log(`    floor: the same app opening ${path.basename(small)}: peak ${floor.peakMb.toFixed(0)} MB (${floor.parts})`);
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
