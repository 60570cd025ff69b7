// Opens a pandoc EPUB of about 5 MB in the running application, from the hand-over by a second start to the
// book shown in its frame (every chapter there), and converts the same book with `pandoc -t html` in the
// same run (goal: at most 0.5× pandoc). The book is made once by pandoc into bench/out/ (git-ignored): 60
// chapters of text with a picture each, made by ImageMagick. Figures are medians (min–max) of RUNS runs
// (default 5).
// Run: node bench/epub_open.mjs     (VESK_BIN names another build)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, runVesk, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
import { endRun, median, msSince as ms, spread, until } from "./stats.mjs";

const runs = Number(process.env.RUNS ?? 5);
const CHAPTERS = 60;
const cache = path.join(repoRoot, "bench", "out");
const book = path.join(cache, "book-5mb.epub");

if (!fs.existsSync(book)) {
  const work = tempDir("vesk-bench-epub-");
  const words = "the quick brown fox jumps over the lazy dog while reading a long book ".split(" ");
  let md = "---\ntitle: Benchmark Book\n---\n\n";
  for (let c = 0; c < CHAPTERS; c++) {
    execFileSync("convert", ["-size", "480x360", `plasma:fractal`, "-seed", String(c), path.join(work, `p${c}.jpg`)]);
    md += `# Chapter ${c + 1}\n\n![](p${c}.jpg)\n\n`;
    for (let p = 0; p < 60; p++) {
      md += `## Part ${c + 1}.${p + 1}\n\n`;
      md += Array.from({ length: 120 }, (_, i) => words[(i * 7 + p + c) % words.length]).join(" ") + ".\n\n";
    }
  }
  fs.writeFileSync(path.join(work, "book.md"), md);
  fs.mkdirSync(cache, { recursive: true });
  execFileSync("pandoc", ["book.md", "-t", "epub3", "--toc", "-o", book], { cwd: work });
  fs.rmSync(work, { recursive: true, force: true });
}


const dir = tempDir("vesk-bench-");
const app = await startApp({ dir });
const pandocTimes = [];
const veskTimes = [];
try {
  const { driver, env } = app;
  await waitForPage(driver);
  for (let run = 0; run < runs; run++) {
    let start = process.hrtime.bigint();
    execFileSync("pandoc", [book, "-t", "html", "-o", "/dev/null"]);
    pandocTimes.push(ms(start));

    const file = path.join(dir, `run-${run}.epub`);
    fs.copyFileSync(book, file);
    await driver.executeScript("document.querySelector('iframe[title=epub]')?.setAttribute('data-stale', '')");
    start = process.hrtime.bigint();
    const handed = await runVesk([file], { env, cwd: dir });
    if (handed.code !== 0) throw new Error(handed.out);
    const chapters = () =>
      driver.executeScript(
        "const f = document.querySelector('iframe[title=epub]:not([data-stale])'); return f?.contentDocument?.querySelectorAll('.epub-chap').length ?? 0;",
      );
    veskTimes.push(await until(async () => (await chapters()) >= CHAPTERS, start, 120000, "the book", 10));
  }
  console.log(`book: ${(fs.statSync(book).size / 1048576).toFixed(1)} MiB, ${CHAPTERS} chapters`);
  console.log(`pandoc -t html: ${spread(pandocTimes)}`);
  console.log(`vesk hand-over to the book shown: ${spread(veskTimes)}`);
  console.log(`ratio (medians): ${(median(veskTimes) / median(pandocTimes)).toFixed(2)}x pandoc (goal <= 0.5x)`);
} finally {
  await endRun(app, dir);
}
process.exit(0);
