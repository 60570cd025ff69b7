// The pieces of a long document are read into syntax trees by a few workers, in parallel with each other
// and with the page, which meanwhile creates the editor and builds the pieces already read. Reading is most
// of the work of loading; building editor nodes from a tree needs the editor's schema and stays on the page.
// A worker that cannot start or fails hands its piece back to the page, which then reads it itself.

import type { SyntaxAnswer, SyntaxRequest, SyntaxTree } from "./markdownSyntax";

export interface SyntaxWorker {
  postMessage(request: SyntaxRequest): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<SyntaxAnswer>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

// A piece's tree, "pending" while a worker is still at it, or "own" when the page must read it itself.
export type PieceTake = { tree: SyntaxTree } | "pending" | "own";

export interface PieceReader {
  // Each piece is taken once; its tree is not kept after.
  take(index: number): PieceTake;
  // Called after each answer or failure, so that a caller waiting for a piece can look again.
  onArrival: (() => void) | null;
  stop(): void;
}

const MAX_WORKERS = 4;

function defaultWorkerCount(): number {
  const cores = typeof navigator !== "undefined" && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 2;
  return Math.min(MAX_WORKERS, Math.max(1, cores - 1));
}

function startWorker(): SyntaxWorker {
  return new Worker(new URL("./markdownSyntax.worker.ts", import.meta.url), { type: "module" }) as unknown as SyntaxWorker;
}

export function readPiecesInWorkers(
  pieces: readonly string[],
  { create = startWorker, count = defaultWorkerCount() }: { create?: () => SyntaxWorker; count?: number } = {},
): PieceReader | null {
  if (pieces.length === 0 || (create === startWorker && typeof Worker !== "function")) return null;
  const trees = new Map<number, string>();
  const own = new Set<number>();
  const taken = new Set<number>();
  // The pieces each worker has been given and not answered yet.
  const queues = new Map<SyntaxWorker, Set<number>>();
  let stopped = false;

  const reader: PieceReader = {
    onArrival: null,
    take(index) {
      if (taken.has(index)) throw new Error(`piece ${index} was taken already`);
      const json = trees.get(index);
      if (json !== undefined) {
        trees.delete(index);
        taken.add(index);
        return { tree: JSON.parse(json) as SyntaxTree };
      }
      if (own.has(index)) {
        taken.add(index);
        return "own";
      }
      return "pending";
    },
    stop() {
      stopped = true;
      for (const w of queues.keys()) w.terminate();
      queues.clear();
      trees.clear();
    },
  };

  const arrived = () => {
    if (!stopped) reader.onArrival?.();
  };

  const workers: SyntaxWorker[] = [];
  for (let k = 0; k < Math.min(count, pieces.length); k++) {
    try {
      workers.push(create());
    } catch {
      break;
    }
  }
  if (workers.length === 0) return null;
  // Every piece is handed out at once, in turn, so that the workers go on reading while the page is busy
  // building what they answered, and the pieces come back about in order.
  for (const w of workers) queues.set(w, new Set());
  pieces.forEach((markdown, index) => {
    const w = workers[index % workers.length];
    queues.get(w)?.add(index);
    w.postMessage({ index, markdown });
  });
  for (const w of workers) {
    const queue = queues.get(w) as Set<number>;
    w.onmessage = (e) => {
      if (stopped) return;
      const answer = e.data;
      queue.delete(answer.index);
      if ("json" in answer) {
        if (!taken.has(answer.index)) trees.set(answer.index, answer.json);
      } else own.add(answer.index);
      arrived();
    };
    // A worker that fails leaves what it had not answered to the page.
    w.onerror = (e) => {
      e.preventDefault?.();
      if (stopped) return;
      queue.forEach((index) => own.add(index));
      queue.clear();
      queues.delete(w);
      w.terminate();
      arrived();
    };
  }
  return reader;
}
