// A LibreOffice page with 50 pictures, from launch to shown, side by side in one run:
//  - vesk started with the page, to the first frame after the web-page view reports ready (its sandboxed
//    frame loaded with every picture, the frame agent set up): bench_vesk_first_paint with PROBE=html-ready;
//  - a bare WebKitGTK window (bench/bare_webview.cc) showing the same file, to the first frame after its
//    window's load event (every picture in): PROBE=loaded.
// Each side also gives its page's own clock at that frame (from the navigation's start), and, in a vesk
// already running, the open of the page (dropped on the window) to the view's ready mark, beside the bare
// window's page clock.
// The page is made once into bench/out/html/ by tests/fixtures/html/make-html.sh. Figures are medians
// (min–max) of `runs`, the ratio taken within each round. Build first:
//   cmake --build build --target vesk bench_vesk_first_paint bench_bare_webview
// Run: node bench/html_view.mjs [runs]     (VESK_BUILD names another build folder, e.g. to compare two builds;
// VESK_BASE names a second build whose vesk side runs in the same rounds, so load drifts hit both alike)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ensureDisplay, isolatedEnv, repoRoot, startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const build = process.env.VESK_BUILD ?? path.join(repoRoot, "build");
const base = process.env.VESK_BASE;
const cache = path.join(repoRoot, "bench", "out", "html");
const file = path.join(cache, "pictures.html");
if (!fs.existsSync(file)) execFileSync(path.join(repoRoot, "tests/fixtures/html/make-html.sh"), ["pictures", "50", cache], { stdio: "inherit" });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs, digits = 0) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

await ensureDisplay();
const dir = tempDir("vesk-bench-html-");
const probeFile = path.join(dir, "probe.t");
const sides = {
  vesk: { program: path.join(build, "bench_vesk_first_paint"), probe: "html-ready", env: isolatedEnv(path.join(dir, "vesk")) },
  bare: { program: path.join(build, "bench_bare_webview"), probe: "loaded", env: isolatedEnv(path.join(dir, "bare")) },
};
if (base) sides.base = { program: path.join(base, "bench_vesk_first_paint"), probe: "html-ready", env: isolatedEnv(path.join(dir, "base")) };
for (const { program } of Object.values(sides)) if (!fs.existsSync(program)) throw new Error(`missing ${program}: build it first`);

// Milliseconds from launch to the shown page.
function shown({ program, probe, env }) {
  fs.rmSync(probeFile, { force: true });
  const r = spawnSync(program, [file], { env: { ...env, PROBE: probe, PROBE_T0_US: String(nowUs()), PROBE_RESULT: probeFile }, stdio: "ignore", timeout: 120000 });
  if (!fs.existsSync(probeFile)) throw new Error(`${path.basename(program)} ended (${r.status ?? r.signal}) without showing the page`);
  const [launch, page] = fs.readFileSync(probeFile, "utf8").trim().split(" ").map(Number);
  return { launch: launch / 1000, page: page / 1000 };
}

for (const side of Object.values(sides)) shown(side);
const got = { vesk: [], bare: [], ratio: [], vPage: [], bPage: [], pageRatio: [], open: [], openRatio: [], base: [], baseRatio: [], basePage: [] };
for (let i = 0; i < runs; i++) {
  const order = i % 2 ? ["bare", "vesk"] : ["vesk", "bare"];
  if (base) order.splice(i % 3, 0, "base");
  const round = {};
  for (const who of order) round[who] = shown(sides[who]);
  got.vesk.push(round.vesk.launch);
  got.bare.push(round.bare.launch);
  got.ratio.push(round.vesk.launch / round.bare.launch);
  got.vPage.push(round.vesk.page);
  got.bPage.push(round.bare.page);
  got.pageRatio.push(round.vesk.page / round.bare.page);
  if (base) {
    got.base.push(round.base.launch);
    got.baseRatio.push(round.base.launch / round.bare.launch);
    got.basePage.push(round.base.page);
  }
}

// The open in a running vesk: the file dropped on the window, to the view's ready mark.
const app = await startApp({ dir: path.join(dir, "running"), binary: path.join(build, "vesk") });
try {
  const { driver } = app;
  await waitForPage(driver);
  const blank = path.join(dir, "blank.txt");
  fs.writeFileSync(blank, "between opens\n");
  for (let i = 0; i < runs; i++) {
    const drop = (p) => driver.executeScript("window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 400, y: 300 } })", p);
    await drop(blank);
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-html-view') === null")) === true, 30000, "the text file");
    const ms = await driver.executeAsyncScript(
      `const [p, done] = arguments;
       const t0 = performance.now();
       const mo = new MutationObserver(() => {
         if (!document.querySelector('.vesk-html-view[data-html-ready]')) return;
         mo.disconnect();
         requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
       });
       mo.observe(document, { subtree: true, childList: true, attributes: true });
       window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: [p], position: { x: 400, y: 300 } });`,
      file,
    );
    got.open.push(ms);
    got.openRatio.push(ms / got.bPage[i]);
  }
} finally {
  await app.quit();
  // The profiles of both sides; a folder a still-writing web process keeps is left to the system's clean-up.
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch {
    /* left behind */
  }
}
const pictures = fs.readdirSync(cache).filter((n) => n.endsWith(".png")).length;
console.log(`LibreOffice page with ${pictures} pictures, launch to shown, ms, median (min–max) of ${runs}:`);
console.log(`  vesk web-page view ready   ${fmt(got.vesk)}`);
console.log(`  bare WebKitGTK window load ${fmt(got.bare)}`);
console.log(`  ratio                      ${fmt(got.ratio, 2)}  (goal ≤ 1.2)`);
console.log(`Page clock (navigation start to that frame), ms:`);
console.log(`  vesk                       ${fmt(got.vPage)}`);
console.log(`  bare                       ${fmt(got.bPage)}`);
console.log(`  ratio                      ${fmt(got.pageRatio, 2)}`);
if (base) {
  console.log(`Base build (${base}), same rounds, ms:`);
  console.log(`  vesk web-page view ready   ${fmt(got.base)}`);
  console.log(`  ratio to the bare window   ${fmt(got.baseRatio, 2)}`);
  console.log(`  page clock                 ${fmt(got.basePage)}`);
}
console.log(`Open in a running vesk (dropped, to ready), ms: ${fmt(got.open)}; beside the bare page clock: ${fmt(got.openRatio, 2)}`);
