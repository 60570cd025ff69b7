import { describe, expect, it } from "vitest";
import { answerSyntaxRequest, createSyntaxReader, type SyntaxAnswer, type SyntaxRequest } from "./markdownSyntax";
import { readPiecesInWorkers, type PieceReader, type SyntaxWorker } from "./syntaxWorkers";

const read = createSyntaxReader();

// A worker the test answers by hand.
class HandWorker implements SyntaxWorker {
  onmessage: ((e: MessageEvent<SyntaxAnswer>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  asked: SyntaxRequest[] = [];
  terminated = false;
  postMessage(request: SyntaxRequest) {
    this.asked.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  answer() {
    const request = this.asked.at(-1) as SyntaxRequest;
    this.onmessage?.({ data: answerSyntaxRequest(read, request) } as MessageEvent<SyntaxAnswer>);
  }
  refuse() {
    const request = this.asked.at(-1) as SyntaxRequest;
    this.onmessage?.({ data: { index: request.index, error: "no" } } as MessageEvent<SyntaxAnswer>);
  }
  crash() {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
}

const pieces = ["# One\n\nFirst.\n", "# Two\n\nSecond.\n", "# Three\n\nThird.\n", "# Four\n\nFourth.\n"];

function start(count: number): { reader: PieceReader; workers: HandWorker[]; arrivals: () => number } {
  const workers: HandWorker[] = [];
  let arrived = 0;
  const reader = readPiecesInWorkers(pieces, {
    count,
    create: () => {
      const w = new HandWorker();
      workers.push(w);
      return w;
    },
  }) as PieceReader;
  reader.onArrival = () => arrived++;
  return { reader, workers, arrivals: () => arrived };
}

const treeOf = (i: number) => ({ tree: read(pieces[i]) });

describe("readPiecesInWorkers", () => {
  it("gives each free worker the next piece and hands back trees in any order, each once", () => {
    const { reader, workers, arrivals } = start(2);
    expect(workers.map((w) => w.asked.map((r) => r.index))).toEqual([[0], [1]]);
    expect(reader.take(0)).toBe("pending");
    workers[1].answer();
    expect(workers[1].asked.map((r) => r.index)).toEqual([1, 2]);
    workers[0].answer();
    expect(arrivals()).toBe(2);
    expect(reader.take(0)).toEqual(treeOf(0));
    expect(reader.take(1)).toEqual(treeOf(1));
    expect(() => reader.take(1)).toThrow();
    reader.stop();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it.each([
    ["answers with an error", (w: HandWorker) => w.refuse()],
    ["fails", (w: HandWorker) => w.crash()],
  ])("leaves a piece to the page when its worker %s, and the other pieces to the workers", (_what, failing) => {
    const { reader, workers } = start(2);
    failing(workers[0]);
    expect(reader.take(0)).toBe("own");
    workers[1].answer();
    expect(reader.take(1)).toEqual(treeOf(1));
    expect(workers.flatMap((w) => w.asked.map((r) => r.index)).sort()).toEqual([0, 1, 2, ...(workers[0].terminated ? [] : [3])].sort());
  });

  it("leaves every piece not yet answered to the page once all workers have failed", () => {
    const { reader, workers } = start(2);
    workers[0].answer();
    workers[0].crash();
    workers[1].crash();
    expect([0, 1, 2, 3].map((i) => reader.take(i))).toEqual([treeOf(0), "own", "own", "own"]);
  });

  it("does not send a worker a piece the page has already taken for itself", () => {
    const { reader, workers } = start(1);
    expect(reader.take(1)).toBe("own");
    workers[0].answer();
    expect(workers[0].asked.map((r) => r.index)).toEqual([0, 2]);
  });

  it("is not there when no worker starts", () => {
    expect(readPiecesInWorkers(pieces, { create: () => { throw new Error("no workers here"); } })).toBeNull();
    expect(readPiecesInWorkers([], { create: () => new HandWorker() })).toBeNull();
  });
});
