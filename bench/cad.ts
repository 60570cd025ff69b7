// The CAD reader and PDF export in Node against the Debian tools, on a drawing made here into a git-ignored
// cache (bench/out/cad): the text listing of a 50 MB ezdxf-made DXF against ezdxf reading it and querying
// its TEXT and MTEXT entities; the vector PDF of a smaller drawing against `librecad dxf2pdf`; and how long
// LibreDWG takes to decode the DWG samples. Measures the page's code in Node, not the worker round trip.
// Run on demand: npx vite-node bench/cad.ts [runs] [pdf megabytes]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { cutCadFont } from "../tools/page-build/cadFont.mjs";
import { listDxfTexts } from "../web/views/cad/reader/dxfTexts";
import { CadReader, libreDwgFactory } from "../web/views/cad/reader/cadReader";
import { runCadPdf } from "../web/views/cad/pdf/cadPdf";

const root = join(import.meta.dirname ?? __dirname, "..");
const cache = join(root, "bench", "out", "cad");
mkdirSync(cache, { recursive: true });
const runs = Number(process.argv[2] ?? 3);
const pdfMegabytes = Number(process.argv[3] ?? 5);
const python = "/usr/bin/python3";
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const s = (ms: number) => `${(ms / 1000).toFixed(2)} s`;

function drawing(megabytes: number): string {
  const file = join(cache, `drawing-${megabytes}mb.dxf`);
  if (!existsSync(file)) execFileSync(python, [join(root, "bench", "cad_drawing.py"), file, String(megabytes)]);
  return file;
}

// Text listing.
const big = drawing(50);
const bytes = new Uint8Array(readFileSync(big));
const ours: number[] = [];
const theirs: number[] = [];
let count = 0;
for (let i = 0; i < runs; i += 1) {
  const t0 = performance.now();
  count = (listDxfTexts(bytes).match(/"h":/g) ?? []).length;
  ours.push(performance.now() - t0);
  const [seconds] = execFileSync(python, [join(root, "bench", "cad_query.py"), big], { encoding: "utf8" }).trim().split(" ");
  theirs.push(Number(seconds) * 1000);
}
console.log(`list_texts, ${(bytes.length / 1048576).toFixed(1)} MiB DXF, ${count} texts: ${s(median(ours))}; ezdxf readfile + TEXT/MTEXT query: ${s(median(theirs))}; ratio ${(median(ours) / median(theirs)).toFixed(2)}`);

// Vector PDF.
const small = drawing(pdfMegabytes);
const dxf = readFileSync(small);
const font = cutCadFont(join(root, "node_modules", ".cache", "vesk-cad-font"));
const ourPdf: number[] = [];
const librecad: number[] = [];
let pages = 0;
for (let i = 0; i < runs; i += 1) {
  const t0 = performance.now();
  const answer = await runCadPdf(
    { dxf: dxf.buffer.slice(dxf.byteOffset, dxf.byteOffset + dxf.byteLength) as ArrayBuffer, fontUrl: "", range: { kind: "whole" } },
    async () => font.buffer.slice(font.byteOffset, font.byteOffset + font.byteLength) as ArrayBuffer,
  );
  ourPdf.push(performance.now() - t0);
  if ("pages" in answer) pages = answer.pages;
  const out = join(cache, "librecad");
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out);
  const t1 = performance.now();
  execFileSync("librecad", ["dxf2pdf", "-o", join(out, "d.pdf"), small], { env: { ...process.env, QT_QPA_PLATFORM: "offscreen" }, stdio: "ignore" });
  librecad.push(performance.now() - t1);
}
console.log(`vector PDF, ${(dxf.length / 1048576).toFixed(1)} MiB DXF, ${pages} page(s): ${s(median(ourPdf))}; librecad dxf2pdf: ${s(median(librecad))}; ratio ${(median(ourPdf) / median(librecad)).toFixed(2)}`);

// DWG decoding.
const samples = join(root, "tests", "fixtures", "cad", "dwg");
const reader = new CadReader(libreDwgFactory());
for (const name of readdirSync(samples).filter((n) => n.endsWith(".dwg"))) {
  const dwg = new Uint8Array(readFileSync(join(samples, name)));
  const times: number[] = [];
  let size = 0;
  for (let i = 0; i < runs; i += 1) {
    const t0 = performance.now();
    size = (await reader.decodeDwg(dwg)).length;
    times.push(performance.now() - t0);
  }
  console.log(`decode_dwg ${name} (${(dwg.length / 1024).toFixed(0)} KiB -> ${(size / 1024).toFixed(0)} KiB DXF): ${median(times).toFixed(0)} ms`);
}
