// The command-line tool's open, from starting `vesk-cli/vesk open FILE` to its "applied" answer, for a small
// text file, against the page's own open of the same kind of file (a drop on the window, to the text on
// screen) in the same run. The difference is what the file protocol adds (goal: at most 600 ms, the poll
// period). Each run opens a fresh copy, so every open reads and renders anew. Figures are medians (min–max)
// of RUNS runs (default 20).
// Run: node bench/cli_open_roundtrip.mjs     (VESK_BIN and VESK_CLI_BIN name other builds)
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { dropFiles, repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
import { endRun, median, msSince as ms, spread, until } from "./stats.mjs";

const runs = Number(process.env.RUNS ?? 20);
const cli = process.env.VESK_CLI_BIN ?? path.join(repoRoot, "build", "vesk-cli", "vesk");

const dir = tempDir("vesk-bench-");
const app = await startApp({ dir });
const cliTimes = [];
const pageTimes = [];
try {
  const { driver, env } = app;
  await waitForPage(driver);
  const shows = (file, marker) =>
    driver.executeScript(
      "return document.querySelector('.vesk-bar__title')?.textContent === arguments[0] && [...document.querySelectorAll('.vesk-code-view .cm-line')].some((l) => l.textContent === arguments[1])",
      file,
      marker,
    );
  for (let run = 0; run < runs; run++) {
    const viaCli = path.join(dir, `cli-${run}.py`);
    fs.writeFileSync(viaCli, `cli = ${run}\n`);
    let start = process.hrtime.bigint();
    const r = spawnSync(cli, ["open", viaCli], { env, encoding: "utf8" });
    if (r.status !== 0 || !r.stdout.startsWith("applied")) throw new Error(r.stdout + r.stderr);
    cliTimes.push(ms(start));

    const viaDrop = path.join(dir, `drop-${run}.py`);
    fs.writeFileSync(viaDrop, `drop = ${run}\n`);
    start = process.hrtime.bigint();
    await dropFiles(driver, [viaDrop]);
    pageTimes.push(await until(() => shows(viaDrop, `drop = ${run}`), start, 60000, "the dropped file"));
  }
  console.log(`vesk open to "applied": ${spread(cliTimes)}`);
  console.log(`the page's own open (drop to text on screen): ${spread(pageTimes)}`);
  console.log(`added by the file protocol (medians): ${(median(cliTimes) - median(pageTimes)).toFixed(0)} ms (goal <= 600 ms)`);
} finally {
  await endRun(app, dir);
}
process.exit(0);
