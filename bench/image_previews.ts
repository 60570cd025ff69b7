// The PSD composite against ImageMagick side by side in one run, and the RAW preview scan alone, on files made
// here into a git-ignored cache: a 50 MB RAW-structured file (python3-tifffile, cjpeg) and a 4,000 x 3,000 PSD
// (ImageMagick). Measures the page's code in Node, not the worker round trip. The RAW file keeps its preview
// in a private tag, where exiftool's PreviewImage does not look, so exiftool is no fair oracle for it here.
// Run on demand: npx vite-node bench/image_previews.ts [runs]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { largestRawPreview } from "../web/views/image/rawPreview";
import { readPsdComposite } from "../web/views/image/psdComposite";

const root = join(import.meta.dirname ?? __dirname, "..");
const cache = join(root, "bench", "out", "images");
mkdirSync(cache, { recursive: true });
const runs = Number(process.argv[2] ?? 5);

const raw = join(cache, "raw-50mb.dng");
if (!existsSync(raw)) {
  execFileSync("/usr/bin/convert", ["-size", "6000x4000", "plasma:", "-depth", "8", join(cache, "preview.ppm")]);
  execFileSync("sh", ["-c", `cjpeg -quality 92 '${join(cache, "preview.ppm")}' > '${join(cache, "preview.jpg")}'`]);
  execFileSync("/usr/bin/python3", [
    "-c",
    `import sys, numpy, tifffile
jpg = open(sys.argv[1], "rb").read()
sensor = numpy.random.default_rng(1).integers(0, 4095, (4000, 5000), dtype=numpy.uint16)
tifffile.imwrite(sys.argv[2], sensor, extratags=[(50000, 7, len(jpg), jpg, False)])`,
    join(cache, "preview.jpg"),
    raw,
  ]);
}
const psd = join(cache, "composite-4000x3000.psd");
if (!existsSync(psd)) execFileSync("/usr/bin/convert", ["-size", "4000x3000", "plasma:", "-depth", "8", "-compress", "RLE", psd]);

function median(f: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    f();
    times.push(performance.now() - t0);
  }
  return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
}

const row = (name: string, ours: number, theirs: number, goal: number) =>
  console.log(`${name.padEnd(34)} ours ${ours.toFixed(1).padStart(8)} ms   tool ${theirs.toFixed(1).padStart(8)} ms   ratio ${(ours / theirs).toFixed(2)} (goal <= ${goal})`);

const rawMs = median(() => {
  const bytes = new Uint8Array(readFileSync(raw));
  if (!largestRawPreview(bytes)) throw new Error("no preview");
});
const psdMs = median(() => {
  readPsdComposite(readFileSync(psd).buffer as ArrayBuffer);
});
const convertMs = median(() => execFileSync("/usr/bin/convert", [`${psd}[0]`, join(cache, "composite.png")]));

console.log(`RAW file ${(readFileSync(raw).length / 1e6).toFixed(1)} MB, PSD 4000 x 3000, median of ${runs} runs`);
console.log(`${"RAW preview scan".padEnd(34)} ours ${rawMs.toFixed(1).padStart(8)} ms (reading the file included)`);
row("PSD composite vs convert", psdMs, convertMs, 1.0);
