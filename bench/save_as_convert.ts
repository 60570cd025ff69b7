// Save-as conversions beside pandoc on the same inputs, in one run: a 1 MB Markdown document to DOCX (against
// `pandoc -f gfm -t docx`) and a 1 MB HTML page to Markdown (against `pandoc -f html -t gfm`). Prints the
// median times, their ratio and the peak memory of each side. Run on demand:
//   npx vite-node bench/save_as_convert.ts [runs]

import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import MarkdownIt from "markdown-it";

const dom = new JSDOM("<!doctype html><html><body></body></html>");
const g = globalThis as Record<string, unknown>;
for (const key of ["window", "document", "Node", "Element", "HTMLElement", "DocumentFragment", "NodeFilter", "DOMParser"]) {
  g[key] = key === "window" ? dom.window : (dom.window as unknown as Record<string, unknown>)[key];
}

const runs = Number(process.argv[2] ?? 5);
const root = join(import.meta.dirname ?? __dirname, "..");
const out = join(root, "bench", "out", "save_as");
mkdirSync(out, { recursive: true });

const sources = ["markdown-it/README.md", "dompurify/README.md", "katex/README.md", "highlight.js/README.md", "highlight.js/CHANGES.md"]
  .map((p) => join(root, "node_modules", p))
  .filter(existsSync)
  .map((p) => readFileSync(p, "utf8"));
let markdown = "";
while (markdown.length < 1_000_000) markdown += sources.join("\n\n") + "\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n1. one\n   1. two\n\n> quote\n\n";
markdown = markdown.slice(0, markdown.lastIndexOf("\n\n", 1_000_000));
const mdPath = join(out, "doc.md");
writeFileSync(mdPath, markdown);
let html = "<!doctype html><html><body>" + new MarkdownIt({ html: false }).render(markdown) + "</body></html>";
while (html.length < 1_000_000) html = html.replace("</body>", new MarkdownIt().render(sources[0]) + "</body>");
const htmlPath = join(out, "doc.html");
writeFileSync(htmlPath, html);

const { markdownToDocx } = await import("../web/document/convert/markdownToDocx");
const { htmlToMarkdown } = await import("../web/document/convert/htmlToMarkdown");

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function ours(fn: () => Promise<unknown> | unknown): Promise<{ ms: number; peakMb: number }> {
  const times: number[] = [];
  let peak = 0;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
    peak = Math.max(peak, process.memoryUsage().rss);
  }
  return { ms: median(times), peakMb: peak / 2 ** 20 };
}

// pandoc under GNU time: wall time and its peak resident memory.
function pandoc(args: string[]): { ms: number; peakMb: number } {
  const times: number[] = [];
  let peak = 0;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const r = spawnSync("/usr/bin/time", ["-f", "%M", "pandoc", ...args], { encoding: "utf8" });
    times.push(performance.now() - start);
    if (r.status !== 0) throw new Error(r.stderr);
    peak = Math.max(peak, Number(r.stderr.trim().split("\n").pop()) / 1024);
  }
  return { ms: median(times), peakMb: peak };
}

function report(name: string, a: { ms: number; peakMb: number }, b: { ms: number; peakMb: number }, yardstick: string) {
  console.log(`${name}: ${a.ms.toFixed(0)} ms (process peak ${a.peakMb.toFixed(0)} MB) | ${yardstick}: ${b.ms.toFixed(0)} ms (peak ${b.peakMb.toFixed(0)} MB) | ratio ${(a.ms / b.ms).toFixed(2)}`);
}

console.log(`Markdown ${(markdown.length / 1e6).toFixed(2)} MB, HTML ${(html.length / 1e6).toFixed(2)} MB, ${runs} runs, medians; pandoc ${execFileSync("pandoc", ["--version"], { encoding: "utf8" }).split("\n")[0]}`);
const docx = await ours(async () => writeFileSync(join(out, "ours.docx"), await markdownToDocx(markdown)));
report("Markdown to DOCX", docx, pandoc(["-f", "gfm", "-t", "docx", "-o", join(out, "pandoc.docx"), mdPath]), "pandoc -f gfm -t docx");
const md = await ours(() => writeFileSync(join(out, "ours.md"), htmlToMarkdown(html)));
report("HTML to Markdown", md, pandoc(["-f", "html", "-t", "gfm", "-o", join(out, "pandoc.md"), htmlPath]), "pandoc -f html -t gfm");
