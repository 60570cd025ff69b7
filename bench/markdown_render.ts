// Renders a 1 MB Markdown document with the full renderer and with markdown-it alone, in one run, and prints
// both timings and their ratio. Run on demand: npx vite-node bench/markdown_render.ts [runs]

import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import MarkdownIt from "markdown-it";

const dom = new JSDOM("<!doctype html><html><body></body></html>");
const g = globalThis as Record<string, unknown>;
for (const key of ["window", "document", "Node", "Element", "HTMLElement", "DocumentFragment", "NodeFilter", "DOMParser"]) {
  g[key] = key === "window" ? dom.window : (dom.window as unknown as Record<string, unknown>)[key];
}

const root = join(import.meta.dirname ?? __dirname, "..");
const sources = ["markdown-it/README.md", "dompurify/README.md", "katex/README.md", "highlight.js/README.md", "highlight.js/CHANGES.md"]
  .map((p) => join(root, "node_modules", p))
  .filter(existsSync)
  .map((p) => readFileSync(p, "utf8"));

const extras = [
  "> [!NOTE]\n> A callout with $e^{i\\pi} + 1 = 0$ and a footnote[^n].",
  "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$",
  "```ts title=\"bench.ts\" {2}\nconst a = 1;\nconst b = a + 1;\n```",
  "- [x] done\n- [ ] todo",
  '<table data-vesk-table="1">\n  <colgroup>\n    <col data-vesk-width="5000">\n    <col data-vesk-width="5000">\n  </colgroup>\n  <thead>\n    <tr><th><p>A</p></th><th data-vesk-cell-bg="sky"><p>B</p></th></tr>\n  </thead>\n  <tbody>\n    <tr><td><p>1 <span data-vesk-text-color="red" style="color:#d83931">red</span></p></td><td><p>2</p></td></tr>\n  </tbody>\n</table>',
  "[^n]: The note.",
].join("\n\n");

let text = "";
while (text.length < 1_000_000) text += sources.join("\n\n") + "\n\n" + extras + "\n\n";
text = text.slice(0, 1_000_000);
const cut = text.lastIndexOf("\n\n");
text = text.slice(0, cut);

const { renderMarkdown } = await import("../web/views/markdown/render/renderMarkdown");
const plain = new MarkdownIt({ html: true, linkify: true, typographer: true });

function time(fn: () => unknown): number {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

const runs = Math.max(1, Number(process.argv[2] ?? 3));
// One warm-up each, so that compilation and first-use set-up do not count.
renderMarkdown(text);
plain.render(text);
const full: number[] = [];
const base: number[] = [];
for (let i = 0; i < runs; i++) {
  base.push(time(() => plain.render(text)));
  full.push(time(() => renderMarkdown(text)));
}
const best = (xs: number[]) => Math.min(...xs);
console.log(`document: ${(text.length / 1e6).toFixed(2)} MB (${text.split("\n").length} lines), best of ${runs}`);
console.log(`markdown-it alone: ${best(base).toFixed(1)} ms`);
console.log(`renderMarkdown:    ${best(full).toFixed(1)} ms`);
console.log(`ratio:             ${(best(full) / best(base)).toFixed(2)}x`);
