// A 1 MB Markdown document saved as a snapshot PDF in the running program, beside
// `pandoc -f gfm --pdf-engine=weasyprint` on the same file. Prints the median time from the save dialog's
// answer to the written PDF (the overlay gone), the pages, the web process's peak memory during the export,
// and pandoc's time and peak memory. Build `vesk` first. Run on demand: node bench/save_as_pdf.mjs [runs]
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, tempDir, waitFor, waitForFileChooser, waitForPage, xdotool } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 3);
const out = path.join(repoRoot, "bench", "out", "save_as");
fs.mkdirSync(out, { recursive: true });
const sources = ["markdown-it/README.md", "dompurify/README.md", "katex/README.md", "highlight.js/README.md"]
  .map((p) => path.join(repoRoot, "node_modules", p))
  .filter((p) => fs.existsSync(p))
  .map((p) => fs.readFileSync(p, "utf8"));
let markdown = "";
while (markdown.length < 1_000_000) markdown += sources.join("\n\n") + "\n\n";
markdown = markdown.slice(0, markdown.lastIndexOf("\n\n", 1_000_000));
const source = path.join(out, "doc.md");
fs.writeFileSync(source, markdown);

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Resident memory of the web processes of one app instance, in MB.
function webProcessRss(env) {
  let total = 0;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes("WebKitWebProcess")) continue;
      if (!fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`XDG_RUNTIME_DIR=${env.XDG_RUNTIME_DIR}`)) continue;
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${entry}/status`, "utf8"))[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

async function oneRun() {
  const dir = tempDir("vesk-bench-");
  const file = path.join(dir, "doc.md");
  fs.copyFileSync(source, file);
  const app = await startApp({ dir, args: [file] });
  const { driver, env } = app;
  try {
    await waitForPage(driver);
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-bar__title')?.textContent ?? ''")) === file, 60000, "the document");
    await driver.executeScript("document.querySelector('[data-vesk-action=save-as]').click()");
    await waitFor(async () => driver.executeScript("const b = [...document.querySelectorAll('.vesk-topbar__save-as-menu [role=menuitem]')].find((x) => x.textContent.trim().endsWith('.pdf')); if (!b) return false; b.click(); return true;"), 10000, "the menu");
    const dialog = await waitForFileChooser(env);
    const target = path.join(dir, "doc.pdf");
    xdotool(env, "windowfocus", dialog);
    await new Promise((r) => setTimeout(r, 300));
    xdotool(env, "key", "--window", dialog, "ctrl+a");
    xdotool(env, "type", "--window", dialog, target);
    await new Promise((r) => setTimeout(r, 300));
    const start = performance.now();
    xdotool(env, "key", "--window", dialog, "Return");
    let peak = 0;
    await waitFor(async () => {
      peak = Math.max(peak, webProcessRss(env));
      return fs.existsSync(target) && !(await driver.executeScript("return !!document.querySelector('.vesk-busy')"));
    }, 600000, "the PDF");
    const ms = performance.now() - start;
    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [target], { encoding: "utf8" }))[1]);
    return { ms, pages, peak };
  } finally {
    await app.quit();
    finished.push(dir);
  }
}

// A run's folders stay until every run is done: the accessibility bus that the first run's app announced on
// the display lives in its runtime folder, and a later app's sandbox refuses to start without that path.
const finished = [];
const ours = [];
for (let i = 0; i < runs; i++) ours.push(await oneRun());
for (const dir of finished) fs.rmSync(dir, { recursive: true, force: true });
const pandoc = [];
let pandocPeak = 0;
let pandocPages = 0;
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  const target = path.join(out, "pandoc.pdf");
  const r = spawnSync("/usr/bin/time", ["-f", "%M", "pandoc", "-f", "gfm", "--pdf-engine=weasyprint", "-o", target, source], { encoding: "utf8" });
  pandoc.push(performance.now() - start);
  if (r.status !== 0) throw new Error(r.stderr);
  pandocPeak = Math.max(pandocPeak, Number(r.stderr.trim().split("\n").pop()) / 1024);
  pandocPages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [target], { encoding: "utf8" }))[1]);
}
const m = median(ours.map((r) => r.ms));
console.log(`Markdown ${(markdown.length / 1e6).toFixed(2)} MB to PDF, ${runs} runs, medians`);
console.log(`vesk snapshot: ${m.toFixed(0)} ms, ${ours[0].pages} pages, web process peak ${Math.max(...ours.map((r) => r.peak)).toFixed(0)} MB`);
console.log(`pandoc --pdf-engine=weasyprint: ${median(pandoc).toFixed(0)} ms, ${pandocPages} pages, peak ${pandocPeak.toFixed(0)} MB`);
console.log(`ratio ${(m / median(pandoc)).toFixed(2)}`);
fs.rmSync(path.join(out, "pandoc.pdf"), { force: true });
