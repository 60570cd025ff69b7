// Word documents in the running application beside LibreOffice, in one run:
//   open -> first page painted, for the 25-page fixture and the 300 MiB package, against
//   `soffice --headless --convert-to pdf` of the same file (goals: 0.25x and 0.1x);
//   the memory the open adds (resident memory of the app's processes after the open less before) against
//   LibreOffice's peak resident memory for that conversion (goal: no more);
//   one-word edit and save of the 300 MiB package against `soffice --convert-to docx` (goal: 2x).
// The 300 MiB package is made once into bench/out/office by tests/fixtures/office/make-word.sh.
// Run: node bench/office_word.mjs            (VESK_BIN selects the executable, as for the e2e tests)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { repoRoot, runVesk, startApp, tempDir, vesk, waitForPage } from "../e2e/harness.mjs";

const FIXTURES = path.join(repoRoot, "tests/fixtures/office");
const LARGE = path.join(repoRoot, "bench/out/office/large.docx");
if (!fs.existsSync(LARGE)) {
  fs.mkdirSync(path.dirname(LARGE), { recursive: true });
  execFileSync(path.join(FIXTURES, "make-word.sh"), ["large", path.dirname(LARGE)], { stdio: "inherit" });
}

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;

// LibreOffice converting `file` to `format`: wall time and peak resident memory (GNU time's report).
function soffice(file, format, dir) {
  const out = path.join(dir, `soffice-${format}`);
  const start = process.hrtime.bigint();
  const run = spawnSync("/usr/bin/time", ["-v", "soffice", "--headless", "--convert-to", format, "--outdir", out, file], {
    encoding: "utf8",
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, HOME: dir },
  });
  const report = run.stderr ?? "";
  const wall = ms(start);
  return { wall, peakKiB: Number(/Maximum resident set size \(kbytes\): (\d+)/.exec(report)?.[1] ?? 0) };
}

// Resident memory of the test's vesk and its web processes, in KiB.
function appRss(env) {
  const exe = fs.realpathSync(vesk);
  let total = 0;
  const pids = new Set();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const vars = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (!vars.includes(`XDG_RUNTIME_DIR=${env.XDG_RUNTIME_DIR}`)) continue;
      const real = fs.realpathSync(`/proc/${entry}/exe`);
      if (real === exe || /WebKit(Web|Network)Process/.test(real)) pids.add(entry);
    } catch {
      // Gone meanwhile, or not ours.
    }
  }
  for (const pid of pids) {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  }
  return total;
}

// Waits for the first page of `file` (told apart by `marker`, text on its first page) to be painted. The page
// notes that moment itself (the second frame after the page holds the marker), on the same clock as this
// script, so the figure does not include how late a poll through the driver learns of it; LibreOffice's side
// is timed to its exit.
async function openInApp(app, file, marker) {
  const { driver, env } = app;
  const before = appRss(env);
  await driver.executeScript(
    `const marker = arguments[0];
     window.__veskBenchPainted = null;
     const shown = () => {
       const page = document.querySelector('.vesk-docx-paper section.docx[data-vesk-docx-page]');
       return !!page && page.textContent.includes(marker);
     };
     const observer = new MutationObserver(() => {
       if (!shown()) return;
       observer.disconnect();
       requestAnimationFrame(() => requestAnimationFrame(() => (window.__veskBenchPainted = performance.timeOrigin + performance.now())));
     });
     observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true, attributes: true });`,
    marker,
  );
  const start = process.hrtime.bigint();
  const startEpoch = performance.timeOrigin + performance.now();
  const handed = await runVesk([file], { env, cwd: path.dirname(file) });
  if (handed.code !== 0) throw new Error(handed.out);
  let painted;
  for (;;) {
    painted = await driver.executeScript("return window.__veskBenchPainted");
    if (painted) break;
    if (ms(start) > 600000) throw new Error(`${file} did not show within 600 s`);
    await new Promise((r) => setTimeout(r, 20));
  }
  const wall = painted - startEpoch;
  return { wall, addedKiB: appRss(env) - before };
}

async function editAndSave(app, file) {
  const { driver } = app;
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  while ((await driver.executeScript("return document.querySelector('.vesk-docx-paper')?.contentEditable ?? ''")) !== "true") {
    await new Promise((r) => setTimeout(r, 50));
  }
  await driver.executeScript(
    `const root = document.querySelector('.vesk-docx-paper');
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const at = n.nodeValue.indexOf('bravo');
       if (at < 0) continue;
       const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + 5);
       getSelection().removeAllRanges(); getSelection().addRange(r); return true;
     }
     return false;`,
  );
  await driver.actions().sendKeys("zulu").perform();
  const before = fs.statSync(file).mtimeMs;
  const start = process.hrtime.bigint();
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  for (;;) {
    const state = await driver.executeScript("return document.querySelector('[data-save-state]')?.getAttribute('data-save-state') ?? ''");
    if (state === "saved" && fs.statSync(file).mtimeMs !== before) break;
    if (state === "failed") throw new Error("the save failed");
    if (ms(start) > 600000) throw new Error("the save did not end within 600 s");
    await new Promise((r) => setTimeout(r, 50));
  }
  return ms(start);
}

const dir = tempDir("vesk-bench-");
const small = path.join(dir, "word-rich.docx");
fs.copyFileSync(path.join(FIXTURES, "word-rich.docx"), small);
const large = path.join(dir, "large.docx");
fs.copyFileSync(LARGE, large);

// Both sides run as on a machine that has run them before. LibreOffice's first conversion makes its user
// profile (about a fifth of its time for the small file), so one untimed conversion makes it first. The app's
// first paint of a document builds GL shaders, which without a GPU Mesa's software renderer compiles for most
// of a second and keeps in the cache folder (XDG_CACHE_HOME) for later starts; an untimed app with the same
// cache folder opens a copy of the small file first. The timed app is still a fresh process with a data folder
// of its own, so its page and the Word view's code start cold.
soffice(small, "pdf", dir);
const cache = path.join(dir, "shared-cache");
{
  const warmDir = path.join(dir, "warm-up");
  fs.mkdirSync(warmDir);
  const warm = await startApp({ dir: warmDir, env: { XDG_CACHE_HOME: cache } });
  try {
    await waitForPage(warm.driver);
    const copy = path.join(warmDir, "warm-up.docx");
    fs.copyFileSync(small, copy);
    await openInApp(warm, copy, "Fixture heading");
  } finally {
    await warm.quit();
  }
}

const lo = {
  small: soffice(small, "pdf", dir),
  large: soffice(large, "pdf", dir),
  save: soffice(large, "docx", dir),
};

const app = await startApp({ dir, env: { XDG_CACHE_HOME: cache } });
try {
  await waitForPage(app.driver);
  const smallOpen = await openInApp(app, small, "Fixture heading");
  const largeOpen = await openInApp(app, large, "Large package");
  const save = await editAndSave(app, large);
  const row = (what, ours, theirs, goal) =>
    console.log(`${what}: vesk ${ours.toFixed(0)} ms, LibreOffice ${theirs.toFixed(0)} ms, ratio ${(ours / theirs).toFixed(3)} (goal <= ${goal})`);
  console.log(`large package: ${(fs.statSync(LARGE).size / 1048576).toFixed(1)} MiB`);
  row("25 pages, open to first page / convert to pdf", smallOpen.wall, lo.small.wall, 0.25);
  row("300 MiB, open to first page / convert to pdf", largeOpen.wall, lo.large.wall, 0.1);
  row("300 MiB, one-word edit and save / convert to docx", save, lo.save.wall, 2);
  console.log(`memory the 25-page open adds: ${(smallOpen.addedKiB / 1024).toFixed(0)} MiB; LibreOffice peak ${(lo.small.peakKiB / 1024).toFixed(0)} MiB`);
  console.log(`memory the 300 MiB open adds: ${(largeOpen.addedKiB / 1024).toFixed(0)} MiB; LibreOffice peak ${(lo.large.peakKiB / 1024).toFixed(0)} MiB`);
} finally {
  await app.quit();
  // A web process that is still ending may write its shader cache meanwhile.
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}
process.exit(0);
