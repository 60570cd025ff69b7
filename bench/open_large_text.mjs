// Opens a 200 MB text file in the running application, from the hand-over by a second start to the first
// paint of its code view, and reads the same file with `cat` in the same run for comparison. Also prints
// the longest gap between animation frames while the file opened (how long the window froze).
// Run: VESK_BIN=build-shell/vesk node bench/open_large_text.mjs [megabytes]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { runVesk, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
import { endRun, until } from "./stats.mjs";

const megabytes = Number(process.argv[2] ?? 200);
const dir = tempDir("vesk-bench-");
const file = path.join(dir, "large.log");
const line = "2024-05-01T12:00:00.000Z INFO  worker-07 request handled in 12 ms status=200 path=/api/items\n";
const fd = fs.openSync(file, "w");
const block = line.repeat(Math.ceil((1 << 20) / line.length));
let written = 0;
while (written < megabytes << 20) written += fs.writeSync(fd, block);
fs.closeSync(fd);
const size = fs.statSync(file).size;

const t0 = process.hrtime.bigint();
execFileSync("sh", ["-c", `cat "${file}" > /dev/null`]);
const catMs = Number(process.hrtime.bigint() - t0) / 1e6;

const app = await startApp({ dir });
try {
  const { driver, env } = app;
  await waitForPage(driver);
  // Frame gaps in the page while the file opens.
  await driver.executeScript(`
    window.__gaps = { last: performance.now(), worst: 0 };
    const tick = (t) => { const g = window.__gaps; g.worst = Math.max(g.worst, t - g.last); g.last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  `);
  const start = process.hrtime.bigint();
  const handed = await runVesk([file], { env, cwd: dir });
  if (handed.code !== 0) throw new Error(handed.out);
  const shown = () =>
    driver.executeScript("const c = document.querySelector('.vesk-code-view .cm-content'); return !!c && c.textContent.includes('request handled');");
  const openMs = await until(shown, start, 300000, "the file", 20);
  const worstGap = await driver.executeScript("return window.__gaps.worst");
  console.log(`file: ${(size / 1048576).toFixed(1)} MiB`);
  console.log(`cat to /dev/null: ${catMs.toFixed(0)} ms`);
  console.log(`vesk hand-over to first paint of the code view: ${openMs.toFixed(0)} ms (${(openMs / Math.max(catMs, 1)).toFixed(1)}x cat)`);
  console.log(`longest frame gap while opening: ${Number(worstGap).toFixed(0)} ms`);
} finally {
  await endRun(app, dir);
}
process.exit(0);
