import { installPdfWorker, pdfjs, type PdfWorker } from "../pdfjs";

// A pdf.js worker compiles its 1.3 MB script when it starts, which on a machine without a GPU takes as long as
// reading the text of a 500-page file. The exports share one worker, one after another or side by side, and end
// it once none has used it for `EXPORT_WORKER_IDLE_MS`.
export const EXPORT_WORKER_IDLE_MS = 60_000;

interface SharedWorker {
  worker: PdfWorker;
  users: number;
  timer: ReturnType<typeof setTimeout> | null;
}

let shared: SharedWorker | null = null;

export async function withExportWorker<T>(run: (worker: PdfWorker) => Promise<T>, idleMs = EXPORT_WORKER_IDLE_MS): Promise<T> {
  installPdfWorker();
  const own = (shared ??= { worker: new pdfjs.PDFWorker(), users: 0, timer: null });
  if (own.timer !== null) clearTimeout(own.timer);
  own.timer = null;
  own.users++;
  let failed = false;
  try {
    return await run(own.worker);
  } catch (error) {
    // The failure may be the worker's own: the next export starts a fresh one.
    failed = true;
    if (shared === own) shared = null;
    throw error;
  } finally {
    own.users--;
    if (own.users === 0) {
      const end = () => {
        if (shared === own) shared = null;
        own.worker.destroy();
      };
      if (failed || shared !== own) end();
      else own.timer = setTimeout(end, idleMs);
    }
  }
}
