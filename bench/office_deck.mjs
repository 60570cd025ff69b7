// Opens presentations in the application and converts the same files with LibreOffice side by side:
// from the app's start with the deck as its argument to the first slide painted and to ready (every slide
// shown, or the legacy texts), against
// `soffice --headless --convert-to pdf`, with the peak memory of each (the app's processes summed).
// Both sides are timed from their own process start: the app's from the start of its `vesk` process (as the
// kernel records it), so the WebDriver's own start and session set-up before it are not counted; the driver
// process is not the app's either and is left out of its memory. The app's peak is also printed per process.
// Decks: the 30-slide fixture, a 200-slide variant made on demand into bench/.cache, and the legacy .ppt.
// Run: node bench/office_deck.mjs      (needs the built app, LibreOffice, ffmpeg, python3-lxml, GNU time)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";

const fixtures = path.join(repoRoot, "tests", "fixtures", "office");
const cache = path.join(repoRoot, "bench", ".cache", "decks");
if (!fs.existsSync(path.join(cache, "deck-200.pptx"))) execFileSync(path.join(fixtures, "make-decks.sh"), [cache, "200"], { stdio: "inherit" });

const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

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
      let startedAt = null;
      if (name === "vesk") {
        // Field 22 of stat (after the parenthesised name) is the start in clock ticks since boot.
        const ticks = Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[19]);
        const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
        startedAt = process.hrtime.bigint() - BigInt(Math.round((uptime - ticks / HZ) * 1e9));
      }
      out.push({ pid, name, kib: m ? Number(m[1]) : 0, startedAt });
    } catch {
      // gone or not ours
    }
  }
  return out;
}

function libreOffice(file) {
  const out = tempDir("vesk-bench-lo-");
  const t0 = process.hrtime.bigint();
  const r = spawnSync("/usr/bin/time", ["-v", "soffice", "--headless", "--convert-to", "pdf", "--outdir", out, file], { encoding: "utf8", env: { ...process.env, HOME: out } });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const kib = Number(/Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr)?.[1] ?? 0);
  fs.rmSync(out, { recursive: true, force: true });
  return { ms, kib };
}

async function openInApp(file, legacy) {
  const dir = tempDir("vesk-bench-");
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  const start = process.hrtime.bigint();
  // A start that fails (the web process sandbox, a display going away) would otherwise wait for ever.
  let timer;
  const app = await Promise.race([
    startApp({ dir, args: [copy] }),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`the app did not start for ${file}`)), 120000))),
  ]).finally(() => clearTimeout(timer));
  const home = path.join(dir, "vesk-home");
  let peak = 0;
  const byName = new Map();
  let appStart = null;
  const sample = () => {
    const procs = appProcesses(home);
    peak = Math.max(peak, procs.reduce((n, p) => n + p.kib, 0));
    const now = new Map();
    for (const p of procs) now.set(p.name, (now.get(p.name) ?? 0) + p.kib);
    for (const [n, k] of now) byName.set(n, Math.max(byName.get(n) ?? 0, k));
    appStart ??= procs.find((p) => p.startedAt !== null)?.startedAt ?? null;
  };
  sample();
  const sampler = setInterval(sample, 50);
  try {
    await waitForPage(app.driver, 60000);
    if (appStart === null) sample();
    const from = appStart ?? start;
    const since = () => Number(process.hrtime.bigint() - from) / 1e6;
    let first = null;
    let ready = null;
    while (ready === null) {
      const s = await app.driver.executeScript(`
        const v = document.querySelector(".vesk-pptx-view");
        return { first: !!document.querySelector(".pptx-preview-slide-wrapper-0 .slide-wrapper *") || !!document.querySelector(".vesk-legacy-ppt section"),
                 ready: !!v && v.dataset.readingCopy === "supported" };`);
      if (s.first && first === null) first = since();
      if (s.ready) ready = since();
      else if (since() > 300000) throw new Error(`${file} was not ready within 300 s`);
      else await new Promise((r) => setTimeout(r, 20));
    }
    sample();
    const parts = [...byName].sort((a, b) => b[1] - a[1]).map(([n, k]) => `${n} ${(k / 1024).toFixed(0)}`);
    return { first, ready, kib: peak, legacy, parts: parts.join(", "), fromProcess: appStart !== null };
  } finally {
    clearInterval(sampler);
    await app.quit();
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {
      // The web process may still be writing its caches.
    }
  }
}

const decks = [
  ["30 slides", path.join(fixtures, "deck.pptx")],
  ["200 slides", path.join(cache, "deck-200.pptx")],
  ["legacy .ppt", path.join(fixtures, "deck.ppt")],
];
for (const [label, file] of decks) {
  const lo = libreOffice(file);
  const app = await openInApp(file, file.endsWith(".ppt"));
  const mb = (k) => (k / 1024).toFixed(0);
  console.log(`${label}: LibreOffice to PDF ${lo.ms.toFixed(0)} ms, peak ${mb(lo.kib)} MB`);
  console.log(`  vesk: first slide ${app.first.toFixed(0)} ms (${(app.first / lo.ms).toFixed(2)}x, goal ≤ 0.3x), ready ${app.ready.toFixed(0)} ms (${(app.ready / lo.ms).toFixed(2)}x, goal ≤ 0.6x), peak ${mb(app.kib)} MB (goal ≤ LibreOffice's)`);
  console.log(`  vesk peak by process (MB): ${app.parts}${app.fromProcess ? "" : "; timed from the WebDriver's start (no vesk process seen)"}`);
}
process.exit(0);
