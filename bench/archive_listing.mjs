// Lists a ZIP of 10,000 entries in the running application, from the hand-over by a second start to the
// archive view's listing on screen, and lists the same file with `unzip -l` in the same run (goal: at most
// 1.5× unzip). Each run also hands over a ZIP of one entry: what that takes (starting the second process,
// the hand-over, the open flow) is the same for any archive, and the difference is the listing's own time.
// The ZIP is made once by zip into bench/out/ (git-ignored) and kept. Figures are medians (min–max) of RUNS
// runs (default 5).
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
      await driver.executeScript("document.querySelector('.vesk-archive__summary')?.setAttribute('data-stale', '')");
      const start = process.hrtime.bigint();
      const handed = await runVesk([file], { env, cwd: dir });
      if (handed.code !== 0) throw new Error(handed.out);
      const summary = () =>
        driver.executeScript("const s = document.querySelector('.vesk-archive__summary:not([data-stale])'); return s ? s.textContent : null;");
      return until(async () => (await summary())?.includes(` ${count} `), start, 120000, "the listing");
    };
    oneEntryTimes.push(await handOver(oneEntryZip, `one-${run}.zip`, 1));
    veskTimes.push(await handOver(zipFile, `run-${run}.zip`, entries));
  }
  const listing = veskTimes.map((t, i) => t - oneEntryTimes[i]);
  console.log(`zip: ${entries} entries, ${(fs.statSync(zipFile).size / 1048576).toFixed(1)} MiB`);
  console.log(`unzip -l: ${spread(unzipTimes)}`);
  console.log(`vesk hand-over to the listing on screen: ${spread(veskTimes)}`);
  console.log(`vesk hand-over of a one-entry ZIP: ${spread(oneEntryTimes)}`);
  console.log(`the listing's own time (difference per run): ${spread(listing)}`);
  console.log(`ratio (medians), whole hand-over: ${(median(veskTimes) / median(unzipTimes)).toFixed(2)}x unzip -l (goal <= 1.5x)`);
  console.log(`ratio (medians), listing alone: ${(median(listing) / median(unzipTimes)).toFixed(2)}x unzip -l`);
} finally {
  await endRun(app, dir);
}
process.exit(0);
