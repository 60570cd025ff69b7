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

// How long the window is left to itself after start before the PDF view is readied: its start-up, and the
// first document opened from the command line, come first.
export const READY_AFTER_START_MS = 1500;

// The first PDF opened waits on pdf.js before anything else: its worker compiling its script (over half a second
// on a machine without a GPU) and pdf.js's own module. Once the window has been quiet after start, `load` (the
// view's loader, which starts the worker and fetches the view's code) is run, so the first PDF finds both ready.
// The worker compiles on its own thread; the page pays fetching the code and evaluating pdf.js's module.
export function readyPdfViewWhenIdle(load: () => Promise<unknown>, delayMs = READY_AFTER_START_MS): void {
  // Where there are no workers (tests, Node) there is nothing to gain.
  if (typeof Worker !== "function" || typeof window === "undefined") return;
  const run = () => void load().catch(() => {});
  setTimeout(() => {
    const idle = (window as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
    if (typeof idle === "function") idle(run, { timeout: delayMs });
    else run();
  }, delayMs);
}

export function takeEarlyPdfWorker(): StartedWorker | null {
  const taken = early;
  early = null;
  return taken;
}
