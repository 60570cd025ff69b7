// Opens the 200,000-row workbook (and its 65,536-row .xls) in the application and prints the time to the
// first painted page and to the whole workbook being read (paging bar shown), the peak memory of the app's
// processes, and LibreOffice converting the same file to CSV side by side (time and peak memory). Then
// scrolls a 100,000-row sheet with a picture (rendered whole, virtualised) and prints frame times.
// The workbooks are made on first run into bench/out/sheets/ (git-ignored) by
// tests/fixtures/office/make-sheets.sh --big.
// Run: VESK_BIN=$PWD/build/vesk node bench/office_sheet.mjs [scroll]   ("scroll": only the scrolling part)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, runVesk, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";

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

// Resident memory of every process below the WebDriver (the app and its web processes), in MB.
function treeRssMb(rootPid) {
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
        const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${k}/status`, "utf8"));
        if (m) kb += Number(m[1]);
      } catch {
        /* gone */
      }
      walk(k);
    }
  };
  walk(rootPid);
  return kb / 1024;
}

async function openInApp(file) {
  const dir = tempDir("vesk-bench-");
  const app = await startApp({ dir });
  try {
    const { driver, env } = app;
    await waitForPage(driver);
    let peak = 0;
    const sample = setInterval(() => (peak = Math.max(peak, treeRssMb(process.pid))), 100);
    const t0 = process.hrtime.bigint();
    const handed = await runVesk([file], { env, cwd: dir });
    if (handed.code !== 0) throw new Error(handed.out);
    let firstMs = 0;
    for (;;) {
      const state = await driver.executeScript("return { cell: !!document.querySelector('.xlsx-host td[data-addr]'), ready: !!document.querySelector('.xlsx-paging, .xlsx-note'), error: document.querySelector('.xlsx-error')?.textContent ?? null }");
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (state.error) throw new Error(state.error);
      if (state.cell && !firstMs) firstMs = ms;
      if (state.ready) {
        clearInterval(sample);
        return { firstMs, readyMs: ms, peakMb: Math.max(peak, treeRssMb(process.pid)), app };
      }
      if (ms > 600_000) throw new Error("not ready after 10 minutes");
    }
  } catch (err) {
    await app.quit();
    throw err;
  }
}

const onlyScroll = process.argv[2] === "scroll";
for (const file of onlyScroll ? [] : [big, bigXls]) {
  const lo = libreOffice(file);
  const run = await openInApp(file);
  await run.app.quit();
  console.log(`${path.basename(file)}: first page ${run.firstMs.toFixed(0)} ms, ready ${run.readyMs.toFixed(0)} ms, peak ${run.peakMb.toFixed(0)} MB`);
  console.log(`  LibreOffice to CSV: ${lo.ms.toFixed(0)} ms, peak ${lo.peakMb.toFixed(0)} MB`);
  console.log(`  first page / LibreOffice ${(run.firstMs / lo.ms).toFixed(2)}×, ready / LibreOffice ${(run.readyMs / lo.ms).toFixed(2)}×`);
}

// Scrolling a whole-rendered sheet: frame times while the view scrolls down at a steady pace.
{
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
