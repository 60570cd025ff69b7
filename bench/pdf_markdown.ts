// The Markdown extraction of a PDF with the PDF view's code (pdf.js, its worker in this thread) against
// `pdftotext` on the same file. Loaded by bench/pdf_view.mjs through Vite, which resolves pdf.js's assets.

import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { installRuntimeFallbacks } from "../web/base/polyfills";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function time(fn: () => unknown): Promise<number> {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}

export async function measurePdfToMarkdown(root: string, file: string, runs: number) {
  installRuntimeFallbacks();
  (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import("pdfjs-dist/legacy/build/pdf.worker.mjs");
  // pdf.js asks its resource factory for fonts and CMaps by their place in the package; the app serves them
  // from there, here the package itself does.
  const realFetch = globalThis.fetch;
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    // Vite names a file outside the tree (node_modules may be a link) by its absolute path after "/@fs".
    if (url.startsWith("/@fs/")) return new Response(readFileSync(url.slice("/@fs".length)), { status: 200 });
    if (!url.startsWith("/node_modules/pdfjs-dist/")) return realFetch(input, init);
    return new Response(readFileSync(join(root, url)), { status: 200 });
  }) as typeof fetch;
  const { pdfToMarkdown } = await import("../web/views/pdf/pdfText");
  const { openPdfDocument } = await import("../web/views/pdf/pdfjs");
  const bytes = new Uint8Array(readFileSync(file));
  // pdf.js's own floor for the same work: every page's text asked for, eight pages in flight as ours, nothing
  // done with it. What ours takes beyond this is ours to cut; this much is pdf.js's.
  const bareText = async () => {
    const doc = await openPdfDocument(bytes);
    try {
      const pending: Promise<unknown>[] = [];
      for (let n = 1; n <= doc.numPages; n++) {
        pending.push(doc.getPage(n).then(async (page) => (await page.getTextContent(), page.cleanup())));
        if (pending.length >= 8) await pending.shift();
      }
      await Promise.all(pending);
    } finally {
      await doc.loadingTask.destroy();
    }
  };
  // One untimed round each: the first call pays for loading code, which a user pays once.
  const markdown = await pdfToMarkdown(bytes);
  execFileSync("pdftotext", [file, "-"], { maxBuffer: 1 << 30 });
  await bareText();
  const ours: number[] = [];
  const bare: number[] = [];
  const theirs: number[] = [];
  // In turns, ours and pdf.js alone each first every other time: whichever runs first pays for the garbage
  // of the round before.
  for (let i = 0; i < 2 * runs; i++) {
    if (i % 2 === 0) {
      ours.push(await time(() => pdfToMarkdown(bytes)));
      bare.push(await time(bareText));
    } else {
      bare.push(await time(bareText));
      ours.push(await time(() => pdfToMarkdown(bytes)));
    }
    theirs.push(await time(() => execFileSync("pdftotext", [file, "-"], { maxBuffer: 1 << 30 })));
  }
  return { markdownMs: median(ours), bareTextMs: median(bare), pdftotextMs: median(theirs), markdownLines: markdown.split("\n").length };
}
