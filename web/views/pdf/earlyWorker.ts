// The pdf.js worker's script is the largest thing a PDF waits for before its first page. It is started here,
// by the view's loader, so that the worker reads and compiles its script while the view's code and pdf.js
// itself are still being fetched and evaluated. This module must not import pdf.js: it runs before it.
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";

export interface StartedWorker {
  worker: Worker;
  // True once the worker's script has run (its first message), false if it failed to load.
  started: Promise<boolean>;
}

let early: StartedWorker | null = null;

export function startWorker(): StartedWorker | null {
  if (typeof Worker !== "function") return null;
  const worker = new Worker(workerUrl, { type: "module" });
  const started = new Promise<boolean>((resolve) => {
    // pdf.js's worker greets whoever started it as soon as its script has run.
    worker.addEventListener("message", () => resolve(true), { once: true });
    worker.addEventListener("error", () => resolve(false), { once: true });
  });
  return { worker, started };
}

// Called by the loader of the view: at most one worker waits for the view that is on its way.
export function startPdfWorkerEarly(): void {
  early ??= startWorker();
}

export function takeEarlyPdfWorker(): StartedWorker | null {
  const taken = early;
  early = null;
  return taken;
}
