// For the Node tests of the PDF modules: pdf.js's worker in this thread, the asset URLs of pdf.js's resources
// answered from the installed package, and the fixtures of tests/fixtures/make_pdfs.sh.
import { readFileSync } from "node:fs";
import path from "node:path";
import { vi } from "vitest";
import { installRuntimeFallbacks } from "../../base/polyfills";

const ROOT = path.resolve(__dirname, "../../..");

export function fixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(path.join(ROOT, "tests/fixtures/pdf", name)));
}

export async function usePdfjsInNode(): Promise<void> {
  // The page installs these at start; Node 20 lacks some that pdf.js uses.
  installRuntimeFallbacks();
  const g = globalThis as { pdfjsWorker?: unknown };
  g.pdfjsWorker ??= await import("pdfjs-dist/legacy/build/pdf.worker.mjs");
  ignoreWorkerTermination();
  const realFetch = globalThis.fetch;
  // Under Vite the assets keep their place in node_modules as their URL; the app's scheme serves them there.
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith("/node_modules/pdfjs-dist/")) return realFetch(input, init);
    try {
      return new Response(readFileSync(path.join(ROOT, url)), { status: 200 });
    } catch {
      return new Response("not found", { status: 404 });
    }
  });
}

// pdf.js's worker, when its document is destroyed while still opening, throws "Worker was terminated" from a
// rejection handler of its own. In the web view that stays inside the worker; with the worker in this thread
// it would count as a failure of whichever test runs then. Every other unhandled rejection passes on.
let filtering = false;
function ignoreWorkerTermination(): void {
  if (filtering) return;
  filtering = true;
  const others = process.listeners("unhandledRejection");
  process.removeAllListeners("unhandledRejection");
  process.on("unhandledRejection", (reason, promise) => {
    if (reason instanceof Error && reason.message === "Worker was terminated") return;
    for (const listener of others) listener(reason, promise);
  });
}
