// A 24-megapixel JPEG in the image view, side by side in one run:
//  - first paint: vesk started with the file to the first frame the picture is drawn in, against a bare
//    WebKitGTK window (bench/bare_webview.cc) showing the same file in an <img> of a static page; both timed by
//    the probe of bench/paint_probe.h (PROBE=image), from launch and from the page's navigation start;
//  - rotate and save: from the click on "Rotate right" to the "Saved" notice after "Save" and "Overwrite"
//    (the new JPEG written over the file, the original kept as a version), against
//    `/usr/bin/convert -rotate 90 -quality 92` of the same file (not the stand-in script earlier on the PATH).
// The picture is made once into bench/out/images/. Figures are medians (min–max) of `runs`, ratios taken
// within each round. Build first: cmake --build build --target vesk bench_vesk_first_paint bench_bare_webview
// Run: node bench/image_open_save.mjs [runs]   (VESK_BUILD_DIR names another build folder holding those three)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ensureDisplay, isolatedEnv, repoRoot, startApp, tempDir, waitFor, waitForPage } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 5);
const build = process.env.VESK_BUILD_DIR ?? path.join(repoRoot, "build");
const CONVERT = "/usr/bin/convert";
const cache = path.join(repoRoot, "bench", "out", "images");
fs.mkdirSync(cache, { recursive: true });
const file = path.join(cache, "photo-24mp.jpg");
const [W, H] = [6000, 4000];

// Smooth colour fields under fine grain, like a camera's photo at a high sensitivity: the plasma is made small
// and scaled up, since ImageMagick draws a 24-megapixel one slowly.
if (!fs.existsSync(file)) {
  const tmp = `${file}.tmp.jpg`;
  execFileSync(CONVERT, ["-seed", "23", "-size", "1500x1000", "plasma:fractal", "-resize", `${W}x${H}!`, "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", tmp]);
  fs.renameSync(tmp, file);
}
const page = path.join(cache, "photo-24mp.html");
fs.writeFileSync(
  page,
  `<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>
<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center">
<div id=root><img data-image-mode src="${path.basename(file)}" style="display:block;max-width:100vw;max-height:100vh"></div></body></html>\n`,
);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs, digits = 0) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

// ---- first paint ----
await ensureDisplay();
const paintDir = tempDir("vesk-bench-paint-");
const probeFile = path.join(paintDir, "probe.t");
const sides = {
  vesk: { program: path.join(build, "bench_vesk_first_paint"), args: [file], env: isolatedEnv(path.join(paintDir, "vesk")) },
  bare: { program: path.join(build, "bench_bare_webview"), args: [page], env: isolatedEnv(path.join(paintDir, "bare")) },
};
for (const { program } of Object.values(sides)) if (!fs.existsSync(program)) throw new Error(`missing ${program}: build it first`);

// Milliseconds from launch to the picture's frame, and from the page's navigation start to it.
function firstPaint({ program, args, env }) {
  fs.rmSync(probeFile, { force: true });
  const r = spawnSync(program, args, { env: { ...env, PROBE: "image", PROBE_T0_US: String(nowUs()), PROBE_RESULT: probeFile }, stdio: "ignore", timeout: 120000 });
  if (!fs.existsSync(probeFile)) throw new Error(`${path.basename(program)} ended (${r.status ?? r.signal}) without painting the picture`);
  const [launch, own] = fs.readFileSync(probeFile, "utf8").trim().split(" ").map(Number);
  return { launch: launch / 1000, page: own / 1000 };
}

// One start of each first, so that vesk's data folder holds what a returning user's holds.
for (const side of Object.values(sides)) firstPaint(side);
const paint = { vesk: { launch: [], page: [] }, bare: { launch: [], page: [] }, ratio: { launch: [], page: [] } };
for (let i = 0; i < runs; i++) {
  const order = i % 2 ? ["bare", "vesk"] : ["vesk", "bare"];
  const got = {};
  for (const who of order) got[who] = firstPaint(sides[who]);
  for (const k of ["launch", "page"]) {
    paint.vesk[k].push(got.vesk[k]);
    paint.bare[k].push(got.bare[k]);
    paint.ratio[k].push(got.vesk[k] / got.bare[k]);
  }
}

// ---- rotate and save ----
// In the page: the clicks a user makes, each as soon as its button is there; answers the milliseconds to the
// rotated picture shown and to the saved notice.
function rotateAndSave(w, h, done) {
  const t0 = performance.now();
  const enabled = (label) => [...document.querySelectorAll("[data-image-edit-ui=bar] button")].find((b) => b.textContent.trim() === label && !b.disabled);
  const until = (test, then) => {
    const v = test();
    if (v) then(v);
    else setTimeout(() => until(test, then), 4);
  };
  enabled("↻ Rotate right").click();
  until(
    () => {
      const img = document.querySelector("img[data-image-mode]");
      const busy = [...document.querySelectorAll("[data-image-edit-ui=bar] button")].some((b) => b.disabled);
      return !busy && img && img.complete && img.naturalWidth === h && img.naturalHeight === w && enabled("Save");
    },
    (save) => {
      const rotated = performance.now() - t0;
      save.click();
      until(
        () => enabled("Overwrite"),
        (overwrite) => {
          overwrite.click();
          until(
            () => document.querySelector("[data-image-edit-ui=notice]")?.textContent,
            (notice) => done({ rotated, saved: performance.now() - t0, notice }),
          );
        },
      );
    },
  );
}

const save = { rotated: [], vesk: [], convert: [], ratio: [] };
const appDirs = [];
for (let i = 0; i < runs; i++) {
  const dir = tempDir("vesk-bench-save-");
  appDirs.push(dir);
  const mine = path.join(dir, "photo.jpg");
  fs.copyFileSync(file, mine);
  const theirs = path.join(dir, "convert-out.jpg");
  const convertOnce = () => {
    const t0 = performance.now();
    execFileSync(CONVERT, [file, "-rotate", "90", "-quality", "92", theirs]);
    return performance.now() - t0;
  };
  if (i === 0) convertOnce(); // the file in the page cache, as it is for the view that has just shown it
  const app = await startApp({ dir, binary: path.join(build, "vesk") });
  let got;
  try {
    const { driver } = app;
    await waitForPage(driver);
    await driver.executeScript("localStorage.setItem('nolt.lang', 'en')");
    await driver.navigate().refresh();
    await waitForPage(driver);
    await driver.executeScript("window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 400, y: 300 } })", mine);
    await waitFor(
      () =>
        driver.executeScript(
          "const i = document.querySelector('img[data-image-mode]'); return !!(i && i.complete && i.naturalWidth === arguments[0] && [...document.querySelectorAll('[data-image-edit-ui=bar] button')].some((b) => b.textContent.trim() === '↻ Rotate right' && !b.disabled))",
          W,
        ),
      60000,
      "the picture and its tools",
    );
    await driver.manage().setTimeouts({ script: 300000 });
    got = await driver.executeAsyncScript(`(${rotateAndSave})(arguments[0], arguments[1], arguments[2])`, W, H);
  } finally {
    await app.quit();
  }
  if (got.notice.trim() !== "Saved") throw new Error(`the save ended with "${got.notice}"`);
  const size = execFileSync("identify", ["-format", "%w x %h %m", mine], { encoding: "utf8" });
  if (size !== `${H} x ${W} JPEG`) throw new Error(`saved ${size}`);
  const theirsMs = convertOnce();
  save.rotated.push(got.rotated);
  save.vesk.push(got.saved);
  save.convert.push(theirsMs);
  save.ratio.push(got.saved / theirsMs);
}
for (const d of [paintDir, ...appDirs]) fs.rmSync(d, { recursive: true, force: true });

const mb = (fs.statSync(file).size / 1e6).toFixed(1);
console.log(`24-megapixel JPEG (${W} x ${H}, ${mb} MB), ${runs} rounds, ms as median (min–max)`);
console.log("first paint of the picture, launch to the frame:");
console.log(`  bare WebKitGTK window   ${fmt(paint.bare.launch)}`);
console.log(`  vesk                    ${fmt(paint.vesk.launch)}   ratio ${fmt(paint.ratio.launch, 2)} (goal <= 1.2)`);
console.log("  the page's part, from its navigation start to the frame:");
console.log(`  bare WebKitGTK window   ${fmt(paint.bare.page)}`);
console.log(`  vesk                    ${fmt(paint.vesk.page)}   ratio ${fmt(paint.ratio.page, 2)}`);
console.log("rotate right and save over the file:");
console.log(`  convert -rotate 90 -quality 92   ${fmt(save.convert)}`);
console.log(`  vesk, click to saved             ${fmt(save.vesk)}   ratio ${fmt(save.ratio, 2)} (goal <= 1.0)`);
console.log(`    of which the rotated picture shown   ${fmt(save.rotated)}`);
