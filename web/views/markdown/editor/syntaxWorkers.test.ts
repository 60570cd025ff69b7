import { describe, expect, it } from "vitest";
import { answerSyntaxRequest, createSyntaxReader, withoutUnreadPlaces, type SyntaxAnswer, type SyntaxRequest } from "./markdownSyntax";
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
  private request(index: number): SyntaxRequest {
    const found = this.asked.find((r) => r.index === index);
    if (!found) throw new Error(`piece ${index} was not given to this worker`);
    return found;
  }
  answer(index: number) {
    this.onmessage?.({ data: answerSyntaxRequest(read, this.request(index)) } as MessageEvent<SyntaxAnswer>);
  }
  refuse(index: number) {
    this.onmessage?.({ data: { index: this.request(index).index, error: "no" } } as MessageEvent<SyntaxAnswer>);
  }
  crash() {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
}

const pieces = ["# One\n\nFirst.\n", "# Two\n\nSecond *and* `code`.\n", "# Three\n\n| a |\n|---|\n| 3 |\n", "# Four\n\n- [ ] four\n"];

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

// What the page gets: the tree without the places nothing reads.
const treeOf = (i: number) => ({ tree: withoutUnreadPlaces(read(pieces[i])) });

describe("readPiecesInWorkers", () => {
  it("hands every piece out at once, in turn, and gives back their trees in any order, each once", () => {
    const { reader, workers, arrivals } = start(2);
    expect(workers.map((w) => w.asked.map((r) => r.index))).toEqual([[0, 2], [1, 3]]);
    expect(reader.take(0)).toBe("pending");
    workers[1].answer(1);
    workers[0].answer(0);
    expect(arrivals()).toBe(2);
    expect(reader.take(0)).toEqual(treeOf(0));
    expect(reader.take(1)).toEqual(treeOf(1));
    expect(() => reader.take(1)).toThrow();
    reader.stop();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it.each([
    ["answers a piece with an error", (w: HandWorker) => w.refuse(0), ["own", treeOf(1), "pending", "pending"]],
    ["fails", (w: HandWorker) => w.crash(), ["own", treeOf(1), "own", "pending"]],
  ])("leaves to the page what a worker that %s has not answered, and the rest to the other workers", (_what, failing, expected) => {
    const { reader, workers, arrivals } = start(2);
    failing(workers[0]);
    workers[1].answer(1);
    expect(arrivals()).toBe(2);
    expect([0, 1, 2, 3].map((i) => reader.take(i))).toEqual(expected);
  });

  it("leaves every piece not yet answered to the page once all workers have failed", () => {
    const { reader, workers } = start(2);
    workers[0].answer(0);
    workers[0].crash();
    workers[1].crash();
    expect([0, 1, 2, 3].map((i) => reader.take(i))).toEqual([treeOf(0), "own", "own", "own"]);
  });

  it("is not there when no worker starts", () => {
    const refuse = () => {
      throw new Error("no workers here");
    };
    expect(readPiecesInWorkers(pieces, { create: refuse })).toBeNull();
    expect(readPiecesInWorkers([], { create: () => new HandWorker() })).toBeNull();
  });
});
