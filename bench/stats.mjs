// Figures shared by the benchmarks that drive the running program: medians, spreads and elapsed times, and the
// end of a run (the app quit and its folder removed).
import fs from "node:fs";

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const spread = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
export const msSince = (start) => Number(process.hrtime.bigint() - start) / 1e6;

// Polls `check` (every `stepMs`) until it answers true; throws once `limitMs` have gone by since `start`.
export async function until(check, start, limitMs, what, stepMs = 5) {
  while (!(await check())) {
    if (msSince(start) > limitMs) throw new Error(`${what} did not show within ${limitMs / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
  return msSince(start);
}

export async function endRun(app, dir) {
  await app.quit();
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch {
    // The web process may still be writing its caches.
  }
}
