// Opens presentations in the application and converts the same files with LibreOffice side by side:
// from the app's start with the deck as its argument to the first slide painted, to ready (the deck shown
// with its text, or the legacy texts) and to complete (every slide drawn and the font audit published), against
// `soffice --headless --convert-to pdf`, with the peak memory of each.
// Clocks: both sides from their own process start, the app's from the start of its `vesk` process (as the
// kernel records it), so the WebDriver's own start and session set-up before it are not counted. The app's
// times are also printed from its page's navigation start, which leaves out the start every file shares.
// Memory, the same measure on both sides: the proportional set size (PSS) summed over the side's processes,
// sampled every 50 ms until the side is done (LibreOffice: its process tree until it exits; the app: until
// complete, so slides drawn after ready count). PSS shares each page among the processes that map it, so a
// library mapped by the UI and the web process alike is not counted twice, and one mapped by the whole system
// is not charged whole to either side. The WebDriver is not the app's and is left out. For reference the
// resident sets summed are printed too (LibreOffice: one process does nearly all; the app: three WebKit
// processes, each with the libraries counted again), and the app's peak per process.
// Decks: the 30-slide fixture, a 200-slide variant made on demand into bench/.cache, and the legacy .ppt.
// Floor: the same app opening a one-slide deck (made the same way, the same steps to complete), so what a deck
// itself costs shows as the difference, per process.
// Run: node bench/office_deck.mjs      (needs the built app, LibreOffice, ffmpeg, python3-lxml)
//      node bench/office_deck.mjs --runs 5 --base /path/to/other/build/vesk --decks 30,200,ppt [--no-floor]
// --runs repeats each deck and prints medians; --base opens the same decks with another build in the same
// runs, alternating with this one, for a side-by-side comparison on a machine whose load changes.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";

const fixtures = path.join(repoRoot, "tests", "fixtures", "office");
const cache = path.join(repoRoot, "bench", ".cache", "decks");
if (!fs.existsSync(path.join(cache, "deck-200.pptx"))) execFileSync(path.join(fixtures, "make-decks.sh"), [cache, "200"], { stdio: "inherit" });
if (!fs.existsSync(path.join(cache, "deck-1.pptx"))) execFileSync(path.join(fixtures, "make-decks.sh"), [cache, "1"], { stdio: "inherit" });

const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

// A process's proportional set size in KiB (0 once it is gone).
function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The process `root` and every process below it, with their resident sets and PSS.
function processTree(root) {
  const parent = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      parent.set(pid, fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1]);
    } catch {
      // gone
    }
  }
  const inTree = (pid) => {
    for (let p = pid, hops = 0; p && hops < 64; p = parent.get(p), hops++) if (p === String(root)) return true;
    return false;
  };
  const out = [];
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      out.push({ pid, kib: m ? Number(m[1]) : 0, pss: pssKiB(pid) });
    } catch {
      // gone
    }
  }
  return out;
}

// The app's processes: those whose environment names this run's data folder, but the WebDriver that started it.
// Each with its name, resident memory and, for the app itself, when it started on the hrtime clock.
function appProcesses(home) {
  const out = [];
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`VESK_HOME=${home}`)) continue;
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (name === "WebKitWebDriver") continue;
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      const pss = pssKiB(pid);
      let startedAt = null;
      if (name === "vesk") {
        // Field 22 of stat (after the parenthesised name) is the start in clock ticks since boot.
        const ticks = Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[19]);
        const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
        startedAt = process.hrtime.bigint() - BigInt(Math.round((uptime - ticks / HZ) * 1e9));
      }
      out.push({ pid, name, kib: m ? Number(m[1]) : 0, pss, startedAt });
    } catch {
      // gone or not ours
    }
  }
  return out;
}

// The app's resident memory with file-backed mappings (libraries, fonts, shared buffers) counted once however
// many of its processes map them, and private memory per process.
function appUnionKiB(pids) {
  const shared = new Map();
  let own = 0;
  for (const pid of pids) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue;
    }
    let key = null;
    for (const line of text.split("\n")) {
      const h = /^[0-9a-f]+-[0-9a-f]+ \S+ ([0-9a-f]+) (\S+) (\d+)/.exec(line);
      if (h) {
        key = h[3] === "0" ? null : `${h[2]}:${h[3]}:${h[1]}`;
        continue;
      }
      const r = /^Rss:\s+(\d+)/.exec(line);
      if (!r) continue;
      if (key === null) own += Number(r[1]);
      else shared.set(key, Math.max(shared.get(key) ?? 0, Number(r[1])));
    }
  }
  let sum = own;
  for (const k of shared.values()) sum += k;
  return sum;
}

async function libreOffice(file) {
  const out = tempDir("vesk-bench-lo-");
  const t0 = process.hrtime.bigint();
  const child = spawn("soffice", ["--headless", "--convert-to", "pdf", "--outdir", out, file], { stdio: "ignore", env: { ...process.env, HOME: out } });
  let kib = 0;
  let pss = 0;
  const sample = () => {
    const procs = processTree(child.pid);
    kib = Math.max(kib, procs.reduce((n, p) => n + p.kib, 0));
    pss = Math.max(pss, procs.reduce((n, p) => n + p.pss, 0));
  };
  const sampler = setInterval(sample, 50);
  const code = await new Promise((resolve) => child.on("exit", (c) => resolve(c)));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  clearInterval(sampler);
  fs.rmSync(out, { recursive: true, force: true });
  if (code !== 0) throw new Error(`soffice failed on ${file} (${code})`);
  return { ms, kib, pss };
}

async function openInApp(file, legacy, binary) {
  const dir = tempDir("vesk-bench-");
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  const start = process.hrtime.bigint();
  // A start that fails (the web process sandbox, a display going away) would otherwise wait for ever.
  let timer;
  const app = await Promise.race([
    startApp({ dir, args: [copy], ...(binary ? { binary } : {}) }),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`the app did not start for ${file}`)), 120000))),
  ]).finally(() => clearTimeout(timer));
  const home = path.join(dir, "vesk-home");
  let peak = 0;
  let pssPeak = 0;
  let unionPeak = 0;
  const byName = new Map();
  const pssByName = new Map();
  let appStart = null;
  const sample = () => {
    const procs = appProcesses(home);
    peak = Math.max(peak, procs.reduce((n, p) => n + p.kib, 0));
    pssPeak = Math.max(pssPeak, procs.reduce((n, p) => n + p.pss, 0));
    const now = new Map();
    for (const p of procs) now.set(p.name, (now.get(p.name) ?? 0) + p.kib);
    for (const [n, k] of now) byName.set(n, Math.max(byName.get(n) ?? 0, k));
    const pssNow = new Map();
    for (const p of procs) pssNow.set(p.name, (pssNow.get(p.name) ?? 0) + p.pss);
    for (const [n, k] of pssNow) pssByName.set(n, Math.max(pssByName.get(n) ?? 0, k));
    appStart ??= procs.find((p) => p.startedAt !== null)?.startedAt ?? null;
  };
  const sampleUnion = () => (unionPeak = Math.max(unionPeak, appUnionKiB(appProcesses(home).map((p) => p.pid))));
  sample();
  const sampler = setInterval(sample, 50);
  // Reading every mapping is slower, so less often.
  const unionSampler = setInterval(sampleUnion, 250);
  try {
    await waitForPage(app.driver, 60000);
    if (appStart === null) sample();
    const from = appStart ?? start;
    const since = () => Number(process.hrtime.bigint() - from) / 1e6;
    let first = null;
    let ready = null;
    let complete = null;
    // Complete: ready, no slide left to draw and the font audit published (it needs every slide).
    while (complete === null) {
      const s = await app.driver.executeScript(`
        const v = document.querySelector(".vesk-pptx-view");
        const ready = !!v && v.dataset.readingCopy === "supported";
        return { first: !!document.querySelector(".pptx-preview-slide-wrapper-0 .slide-wrapper *") || !!document.querySelector(".vesk-legacy-ppt section"),
                 ready, complete: ready && (!!document.querySelector(".vesk-legacy-ppt section") || (!!document.querySelector("[data-vesk-pptx-font-audit]") && !document.querySelector(".vesk-pptx-slide-pending"))) };`);
      if (s.first && first === null) first = since();
      if (s.ready && ready === null) ready = since();
      if (s.complete) complete = since();
      else if (since() > 300000) throw new Error(`${file} was not complete within 300 s`);
      else await new Promise((r) => setTimeout(r, 20));
    }
    // When the page's navigation began, on the same clock: what comes before it is the app's start (processes,
    // the page load), the same for every file; what comes after it is the open itself and the view.
    const origin = await app.driver.executeScript("return performance.timeOrigin");
    const hrEpochMs = Date.now() - Number(process.hrtime.bigint()) / 1e6;
    const navigation = origin - (Number(from) / 1e6 + hrEpochMs);
    sample();
    sampleUnion();
    const pssPeakAtComplete = pssPeak;
    const parts = [...byName].sort((a, b) => b[1] - a[1]).map(([n, k]) => `${n} ${(k / 1024).toFixed(0)}`);
    const pssParts = Object.fromEntries(pssByName);
    // The view goes on working for a moment after complete (the diagnostic inventory reads every part): the peak
    // over the next 1.5 s is printed beside the peak to complete, which stays the figure compared.
    for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 50));
    sample();
    const afterPss = pssPeak;
    return { first, ready, complete, navigation, kib: peak, pss: pssPeakAtComplete, afterPss, pssParts, unionKib: unionPeak, legacy, parts: parts.join(", "), fromProcess: appStart !== null };
  } finally {
    clearInterval(sampler);
    clearInterval(unionSampler);
    await app.quit();
    // The web process may still be writing its caches for a moment after the app has gone.
    for (let attempt = 0; attempt < 10 && fs.existsSync(dir); attempt++) {
      try {
        fs.rmSync(dir, { recursive: true, force: true });
      } catch {
        await new Promise((r) => setTimeout(r, 300));
      }
    }
  }
}

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
};
const runs = Math.max(1, Number(option("--runs", "1")) || 1);
const base = option("--base", null);
const chosen = option("--decks", "30,200,ppt").split(",");
const decks = [
  ["30", "30 slides", path.join(fixtures, "deck.pptx")],
  ["200", "200 slides", path.join(cache, "deck-200.pptx")],
  ["ppt", "legacy .ppt", path.join(fixtures, "deck.ppt")],
].filter(([key]) => chosen.includes(key));
const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const mb = (k) => (k / 1024).toFixed(0);
const builds = base ? [["this build", undefined], ["base", base]] : [["vesk", undefined]];
// Peak PSS per process kind, medians over the runs: the web process, the app's own (UI) process, the network process.
const KINDS = [["web", "WebKitWebProces"], ["UI", "vesk"], ["network", "WebKitNetworkPr"]];
const byKind = (results) => KINDS.map(([label, name]) => `${label} ${mb(median(results.map((r) => r.pssParts[name] ?? 0)))}`).join(", ");
console.log(`load average at start: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
// The floor, first: the one-slide deck in each build, alternating as the decks below are.
const floor = new Map(builds.map(([name]) => [name, []]));
if (!process.argv.includes("--no-floor")) {
  for (let run = 0; run < runs; run++) {
    const order = run % 2 ? [...builds].reverse() : builds;
    for (const [name, binary] of order) floor.get(name).push(await openInApp(path.join(cache, "deck-1.pptx"), false, binary));
  }
  for (const [name, results] of floor) {
    console.log(`floor, ${name}: the one-slide deck peaks at ${mb(median(results.map((r) => r.pss)))} MB PSS (${byKind(results)}), ${mb(median(results.map((r) => r.afterPss)))} MB including the 1.5 s after complete`);
  }
}
for (const [, label, file] of decks) {
  const lo = [];
  const apps = new Map(builds.map(([name]) => [name, []]));
  for (let run = 0; run < runs; run++) {
    lo.push(await libreOffice(file));
    // Alternating which build goes first spreads a change of load over both.
    const order = run % 2 ? [...builds].reverse() : builds;
    for (const [name, binary] of order) apps.get(name).push(await openInApp(file, file.endsWith(".ppt"), binary));
  }
  const loMs = median(lo.map((r) => r.ms));
  const loPss = median(lo.map((r) => r.pss));
  console.log(`${label}: LibreOffice to PDF ${loMs.toFixed(0)} ms, peak PSS ${mb(loPss)} MB (resident ${mb(median(lo.map((r) => r.kib)))} MB)${runs > 1 ? ` (medians of ${runs})` : ""}`);
  for (const [name, results] of apps) {
    const first = median(results.map((r) => r.first));
    const ready = median(results.map((r) => r.ready));
    const complete = median(results.map((r) => r.complete));
    const pss = median(results.map((r) => r.pss));
    console.log(`  ${name}: first slide ${first.toFixed(0)} ms (${(first / loMs).toFixed(2)}x, goal ≤ 0.3x), ready ${ready.toFixed(0)} ms (${(ready / loMs).toFixed(2)}x, goal ≤ 0.6x), complete ${complete.toFixed(0)} ms, peak PSS ${mb(pss)} MB (${(pss / loPss).toFixed(2)}x LibreOffice's, goal ≤ 1x)`);
    const nav = median(results.map((r) => r.navigation));
    console.log(`    the page's navigation began ${nav.toFixed(0)} ms after the process start; from it: first slide ${median(results.map((r) => r.first - r.navigation)).toFixed(0)} ms, ready ${median(results.map((r) => r.ready - r.navigation)).toFixed(0)} ms`);
    console.log(`    resident sets summed ${mb(median(results.map((r) => r.kib)))} MB, with shared mappings counted once ${mb(median(results.map((r) => r.unionKib)))} MB; runs, ready ms: ${results.map((r) => r.ready.toFixed(0)).join(" ")}`);
    const floorRuns = floor.get(name) ?? [];
    const floorKind = (proc) => median(floorRuns.map((r) => r.pssParts[proc] ?? 0));
    const share = floorRuns.length
      ? `; the deck's own share over the one-slide deck ${mb(pss - median(floorRuns.map((r) => r.pss)))} MB (web ${mb(median(results.map((r) => r.pssParts.WebKitWebProces ?? 0)) - floorKind("WebKitWebProces"))})`
      : "";
    console.log(`    peak PSS by process (MB, medians): ${byKind(results)}${share}; peak including the 1.5 s after complete ${mb(median(results.map((r) => r.afterPss)))} MB`);
    console.log(`    peak by process (MB resident), last run: ${results.at(-1).parts}${results.every((r) => r.fromProcess) ? "" : "; some runs timed from the WebDriver's start (no vesk process seen)"}`);
  }
  console.log(`  load average now: ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
}
process.exit(0);
