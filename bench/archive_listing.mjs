// Lists a ZIP of 10,000 entries in the running application, from the hand-over by a second start to the
// archive view's listing on screen, and lists the same file with `unzip -l` in the same run (goal: at most
// 1.5× unzip). Each run also hands over a ZIP of one entry: what that takes (starting the second process,
// the hand-over, the open flow) is the same for any archive, and the difference is the listing's own time.
// The ZIP is made once by zip into bench/out/ (git-ignored) and kept. Figures are medians (min–max) of RUNS
// runs (default 5).
// "On screen" is timed in the page: an observer set up before the hand-over notes the wall-clock time of the
// frame after the listing appears (two animation frames), and the bench subtracts its own wall-clock time at
// the launch; WebDriver's polling then adds nothing to the figure. The polled figure is printed beside it.
// With VESK_BASE naming another build's vesk, that build runs beside this one in the same rounds (each round
// hands the same files to both, in alternating order), so load drifts hit both alike.
// Run: node bench/archive_listing.mjs [entries]     (VESK_BIN names another build)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, runVesk, startApp, tempDir, vesk, waitForPage } from "../e2e/harness.mjs";
import { endRun, median, msSince as ms, spread, until } from "./stats.mjs";

const entries = Number(process.argv[2] ?? 10000);
const runs = Number(process.env.RUNS ?? 5);
const cache = path.join(repoRoot, "bench", "out");
const zipFile = path.join(cache, `entries-${entries}.zip`);

if (!fs.existsSync(zipFile)) {
  const work = tempDir("vesk-bench-zip-");
  for (let i = 0; i < entries; i++) {
    const folder = path.join(work, `dir-${String(i % 100).padStart(2, "0")}`);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `file-${i}.txt`), `entry ${i}\n`);
  }
  fs.mkdirSync(cache, { recursive: true });
  execFileSync("zip", ["-qr", zipFile, "."], { cwd: work });
  fs.rmSync(work, { recursive: true, force: true });
}


const epochMs = () => performance.timeOrigin + performance.now();
const oneEntryZip = path.join(repoRoot, "tests", "fixtures", "archives", "nodirs.zip");
const unzipTimes = [];

// One running application and what it measured.
async function side(label, binary) {
  const dir = tempDir("vesk-bench-");
  const app = await startApp({ dir, binary });
  await waitForPage(app.driver);
  return { label, dir, app, binary, vesk: [], oneEntry: [], polled: [] };
}

// The hand-over of `source` to a running application, to its listing of `count` files on screen.
async function handOver(s, source, name, count) {
  const { driver, env } = s.app;
  // A copy per run, so the view mounts afresh on a path it has not shown.
  const file = path.join(s.dir, name);
  fs.copyFileSync(source, file);
  // The previous listing is marked, so only the new view's counts.
  await driver.executeScript(
    `document.querySelector('.vesk-archive__summary')?.setAttribute('data-stale', '');
     window.__benchShownAt = 0;
     const mo = new MutationObserver(() => {
       const s = document.querySelector('.vesk-archive__summary:not([data-stale])');
       if (!s || !s.textContent.includes(' ' + arguments[0] + ' ')) return;
       mo.disconnect();
       requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchShownAt = performance.timeOrigin + performance.now(); }));
     });
     mo.observe(document, { subtree: true, childList: true, characterData: true });`,
    count,
  );
  const startEpoch = epochMs();
  const start = process.hrtime.bigint();
  const handed = await runVesk([file], { env, cwd: s.dir, binary: s.binary });
  if (handed.code !== 0) throw new Error(handed.out);
  const shownAt = () => driver.executeScript("return window.__benchShownAt || 0");
  const polled = await until(async () => (await shownAt()) > 0, start, 120000, "the listing");
  if (count === entries) s.polled.push(polled);
  return (await shownAt()) - startEpoch;
}

const sides = [await side("vesk", vesk)];
if (process.env.VESK_BASE) sides.push(await side("base", process.env.VESK_BASE));
try {
  for (let run = 0; run < runs; run++) {
    const start = process.hrtime.bigint();
    execFileSync("unzip", ["-l", zipFile], { stdio: "ignore" });
    unzipTimes.push(ms(start));
    for (const s of run % 2 ? [...sides].reverse() : sides) {
      s.oneEntry.push(await handOver(s, oneEntryZip, `one-${run}.zip`, 1));
      s.vesk.push(await handOver(s, zipFile, `run-${run}.zip`, entries));
    }
  }
  console.log(`zip: ${entries} entries, ${(fs.statSync(zipFile).size / 1048576).toFixed(1)} MiB; ${runs} rounds`);
  console.log(`unzip -l: ${spread(unzipTimes)}`);
  for (const s of sides) {
    const listing = s.vesk.map((t, i) => t - s.oneEntry[i]);
    const title = s.label === "base" ? `base build (${process.env.VESK_BASE})` : "this build";
    console.log(`${title}:`);
    console.log(`  hand-over to the listing on screen (page clock): ${spread(s.vesk)}`);
    console.log(`    the same seen by WebDriver polling: ${spread(s.polled)}`);
    console.log(`  hand-over of a one-entry ZIP: ${spread(s.oneEntry)}`);
    console.log(`  the listing's own time (difference per run): ${spread(listing)}`);
    console.log(`  ratio (medians), whole hand-over: ${(median(s.vesk) / median(unzipTimes)).toFixed(2)}x unzip -l (goal <= 1.5x)`);
    console.log(`  ratio (medians), listing alone: ${(median(listing) / median(unzipTimes)).toFixed(2)}x unzip -l`);
  }
} finally {
  for (const s of sides) await endRun(s.app, s.dir);
}
process.exit(0);
