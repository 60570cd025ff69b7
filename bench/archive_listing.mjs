// Lists a ZIP of 10,000 entries in the running application, from the hand-over by a second start to the
// archive view's listing on screen, and lists the same file with `unzip -l` in the same run (goal: at most
// 1.5× unzip). Each run also hands over a ZIP of one entry: what that takes (starting the second process,
// the hand-over, the open flow) is the same for any archive, and the difference is the listing's own time.
// The ZIP is made once by zip into bench/out/ (git-ignored) and kept. Figures are medians (min–max) of RUNS
// runs (default 5).
// "On screen" is timed in the page: an observer set up before the hand-over notes the wall-clock time of the
// frame after the listing appears (two animation frames), and the bench subtracts its own wall-clock time at
// the launch; WebDriver's polling then adds nothing to the figure. The polled figure is printed beside it.
// Run: node bench/archive_listing.mjs [entries]     (VESK_BIN names another build)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, runVesk, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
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


const dir = tempDir("vesk-bench-");
const app = await startApp({ dir });
const unzipTimes = [];
const veskTimes = [];
const oneEntryTimes = [];
const polledTimes = [];
const epochMs = () => performance.timeOrigin + performance.now();
const oneEntryZip = path.join(repoRoot, "tests", "fixtures", "archives", "nodirs.zip");
try {
  const { driver, env } = app;
  await waitForPage(driver);
  for (let run = 0; run < runs; run++) {
    const start = process.hrtime.bigint();
    execFileSync("unzip", ["-l", zipFile], { stdio: "ignore" });
    unzipTimes.push(ms(start));

    // A copy per run, so the view mounts afresh on a path it has not shown.
    const handOver = async (source, name, count) => {
      const file = path.join(dir, name);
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
      const handed = await runVesk([file], { env, cwd: dir });
      if (handed.code !== 0) throw new Error(handed.out);
      const shownAt = () => driver.executeScript("return window.__benchShownAt || 0");
      const polled = await until(async () => (await shownAt()) > 0, start, 120000, "the listing");
      if (count === entries) polledTimes.push(polled);
      return (await shownAt()) - startEpoch;
    };
    oneEntryTimes.push(await handOver(oneEntryZip, `one-${run}.zip`, 1));
    veskTimes.push(await handOver(zipFile, `run-${run}.zip`, entries));
  }
  const listing = veskTimes.map((t, i) => t - oneEntryTimes[i]);
  console.log(`zip: ${entries} entries, ${(fs.statSync(zipFile).size / 1048576).toFixed(1)} MiB`);
  console.log(`unzip -l: ${spread(unzipTimes)}`);
  console.log(`vesk hand-over to the listing on screen (page clock): ${spread(veskTimes)}`);
  console.log(`  the same seen by WebDriver polling: ${spread(polledTimes)}`);
  console.log(`vesk hand-over of a one-entry ZIP: ${spread(oneEntryTimes)}`);
  console.log(`the listing's own time (difference per run): ${spread(listing)}`);
  console.log(`ratio (medians), whole hand-over: ${(median(veskTimes) / median(unzipTimes)).toFixed(2)}x unzip -l (goal <= 1.5x)`);
  console.log(`ratio (medians), listing alone: ${(median(listing) / median(unzipTimes)).toFixed(2)}x unzip -l`);
} finally {
  await endRun(app, dir);
}
process.exit(0);
