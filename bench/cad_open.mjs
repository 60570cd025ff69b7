// Opening a drawing in the CAD view: from the drop to the drawing shown (its toolbar appears once the first
// frame is drawn), for the ezdxf-made drawing of bench/cad.ts and for a DWG sample. Each open starts a fresh
// application; figures are medians of `runs`. No bare dxf-viewer page is measured beside it yet.
// Run: node bench/cad_open.mjs [runs] [dxf file]   (VESK_BIN picks the executable; build it first)
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 3);
const dxf = process.argv[3] ?? path.join(repoRoot, "bench", "out", "cad", "drawing-5mb.dxf");
const dwg = path.join(repoRoot, "..", "shared", "fixtures", "dwg", "2000-Text.dwg");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: opens the file by a drop and answers when the drawing's toolbar is there (or its error).
function openByDrop(paths, done) {
  const t0 = performance.now();
  const watch = new MutationObserver(() => {
    const shown = document.querySelector("[data-cad-layers]");
    const failed = document.querySelector(".vesk-cad__error");
    if (shown || failed) {
      watch.disconnect();
      done(failed ? `error: ${failed.textContent}` : performance.now() - t0);
    }
  });
  watch.observe(document.body, { subtree: true, childList: true });
  window.__VESK_IPC__.event("drag-drop", { paths, position: { x: 0, y: 0 } });
}

const dirs = [];
async function openOnce(file) {
  const dir = tempDir("vesk-bench-cad-");
  dirs.push(dir);
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  const app = await startApp({ dir });
  try {
    await waitForPage(app.driver);
    await app.driver.manage().setTimeouts({ script: 300000 });
    const result = await app.driver.executeAsyncScript(`(${openByDrop})(...arguments)`, [copy]);
    if (typeof result === "string") throw new Error(result);
    return result;
  } finally {
    await app.quit();
  }
}

for (const file of [dxf, dwg]) {
  if (!fs.existsSync(file)) {
    console.log(`${file} is missing: run npx vite-node bench/cad.ts first`);
    continue;
  }
  const times = [];
  for (let i = 0; i < runs; i += 1) times.push(await openOnce(file));
  console.log(`open to first frame, ${path.basename(file)} (${(fs.statSync(file).size / 1048576).toFixed(1)} MiB): ${median(times).toFixed(0)} ms`);
}
for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
