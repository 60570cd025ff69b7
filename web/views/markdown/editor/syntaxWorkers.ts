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
  const trees = new Map<number, SyntaxTree>();
  const own = new Set<number>();
  const taken = new Set<number>();
  const working = new Map<SyntaxWorker, number>();
  const idle: SyntaxWorker[] = [];
  let sent = 0;
  let stopped = false;
  // Every worker has failed: what they have not answered is the page's.
  let deserted = false;

  const reader: PieceReader = {
    onArrival: null,
    take(index) {
      if (taken.has(index)) throw new Error(`piece ${index} was taken already`);
      const tree = trees.get(index);
      if (tree) {
        trees.delete(index);
        taken.add(index);
        return { tree };
      }
      if (own.has(index) || index >= sent || deserted) {
        taken.add(index);
        return "own";
      }
      return "pending";
    },
    stop() {
      stopped = true;
      for (const w of [...working.keys(), ...idle]) w.terminate();
      working.clear();
      idle.length = 0;
      trees.clear();
    },
  };

  const arrived = () => {
    if (!stopped) reader.onArrival?.();
  };
  // The next piece no one has taken yet, for a worker that is free.
  const feed = (w: SyntaxWorker) => {
    while (sent < pieces.length && taken.has(sent)) sent++;
    if (stopped || sent >= pieces.length) {
      working.delete(w);
      idle.push(w);
      return;
    }
    const index = sent++;
    working.set(w, index);
    w.postMessage({ index, markdown: pieces[index] });
  };
  const retire = (w: SyntaxWorker) => {
    const index = working.get(w);
    if (index !== undefined) own.add(index);
    working.delete(w);
    w.terminate();
    if (working.size === 0 && idle.length === 0) deserted = true;
  };

  for (let k = 0; k < Math.min(count, pieces.length); k++) {
    let w: SyntaxWorker;
    try {
      w = create();
    } catch {
      break;
    }
    w.onmessage = (e) => {
      if (stopped) return;
      const answer = e.data;
      if ("tree" in answer) {
        if (!taken.has(answer.index)) trees.set(answer.index, answer.tree);
      } else own.add(answer.index);
      feed(w);
      arrived();
    };
    w.onerror = (e) => {
      e.preventDefault?.();
      if (stopped) return;
      retire(w);
      arrived();
    };
    feed(w);
  }
  if (working.size === 0) {
    reader.stop();
    return null;
  }
  return reader;
}
