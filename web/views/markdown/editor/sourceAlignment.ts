// Matching a long document's loaded blocks with the editor's first writing of them takes about a second
// of splitting and comparing; done on the page, it is one task that the next key waits behind. A worker
// does it instead, and the page adopts its answer. Where no worker can start (or it fails), the page
// does the work itself in a task of its own, as before.

import { adoptAlignment, type PreparedAlignment, type SourceTracker } from "./sourcePreserve";

export interface AlignmentWorker {
  postMessage(request: { original: string; baseline: string }): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<PreparedAlignment>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

function isPrepared(answer: unknown): answer is PreparedAlignment {
  const a = answer as Partial<PreparedAlignment> | null;
  return !!a && Array.isArray(a.loaded) && Array.isArray(a.base) && Array.isArray(a.trimmed) && !!a.alignment && Array.isArray(a.alignment.segments);
}

function startWorker(): AlignmentWorker {
  return new Worker(new URL("./sourceAlignment.worker.ts", import.meta.url), { type: "module" }) as unknown as AlignmentWorker;
}

// Prepares `tracker` for its first comparison and calls `done` once it is (at once when nothing is to
// be done); answers whether a worker is at it and a function that stops the work.
export function prepareTrackerAhead(
  tracker: SourceTracker,
  done: () => void,
  { create = startWorker }: { create?: () => AlignmentWorker } = {},
): { inWorker: boolean; stop: () => void } {
  const inputs = tracker.preparation();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let worker: AlignmentWorker | null = null;
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    worker?.terminate();
    worker = null;
    done();
  };
  const onPage = () => {
    worker?.terminate();
    worker = null;
    timer = setTimeout(() => {
      tracker.prepare();
      finish();
    }, 30);
  };
  const stop = () => {
    finished = true;
    clearTimeout(timer);
    worker?.terminate();
    worker = null;
  };
  if (!inputs || tracker.prepared()) {
    finish();
    return { inWorker: false, stop };
  }
  if (create === startWorker && typeof Worker !== "function") onPage();
  else {
    try {
      worker = create();
    } catch {
      worker = null;
    }
    if (!worker) onPage();
    else {
      worker.onmessage = (e) => {
        if (finished) return;
        // Anything but a prepared alignment leaves the work to the page.
        if (!isPrepared(e.data)) return onPage();
        // The tracker may have been prepared meanwhile (a save does the work at once), or rebased.
        if (!tracker.prepared()) {
          const now = tracker.preparation();
          if (now && now.original === inputs.original && now.baseline === inputs.baseline) adoptAlignment(e.data);
        }
        finish();
      };
      worker.onerror = (e) => {
        e.preventDefault?.();
        if (!finished) onPage();
      };
      worker.postMessage(inputs);
    }
  }
  return { inWorker: worker !== null, stop };
}
