import { describe, expect, it, vi } from "vitest";
import type { PreparedAlignment, SourceTracker } from "./sourcePreserve";
import type { prepareTrackerAhead, AlignmentWorker } from "./sourceAlignment";

type SourceModule = typeof import("./sourcePreserve");

// A module instance of its own, as a worker has: nothing it works out is in the page's caches.
async function freshModule(): Promise<SourceModule> {
  vi.resetModules();
  return import("./sourcePreserve");
}

// Loaded text, the editor's first writing of it, and an edit of one block: front matter, reference links
// and their definitions (also inside a quote), a list the writer re-bullets, a stretch it splits otherwise.
const CASES: [string, string, string, string][] = [
  [
    "references and definitions",
    '---\ntitle: x\n---\n\nSee [the guide][g], [x][] and [y]!\n\n> [q]: https://q.test\n> Quote\n\n[g]: https://g.test/a_b\n[x]: https://x.test "X"\n[y]: <https://y.test/a b>\n\nEnd [q].\n',
    'See [the guide](https://g.test/a_b), [x](https://x.test "X") and [y](<https://y.test/a b>)!\n\n> Quote\n\nEnd [q](https://q.test).\n',
    'See [the guide](https://g.test/a_b), [x](https://x.test "X") and [y](<https://y.test/a b>)?\n\n> Quote\n\nEnd [q](https://q.test).\n',
  ],
  ["lists and code", "* a\n*  b\n\n    indented\n\n1. one\n1. two\n\nlast\n", "- a\n- b\n\n```\nindented\n```\n\n1. one\n2. two\n\nlast\n", "- a\n- b\n\n```\nindented\n```\n\n1. one\n2. two\n\nlast word\n"],
  ["CRLF", "# T\r\n\r\nA\r\n\r\n* b\r\n", "# T\n\nA\n\n- b\n", "# T\n\nA2\n\n- b\n"],
];

describe("an alignment prepared elsewhere", () => {
  it.each(CASES)("gives the page the same comparison as its own work (%s)", async (_name, original, baseline, edited) => {
    const expected = (await freshModule()).createSourceTracker(original);
    expected.markReady(baseline);
    const want = [expected.next(edited), expected.rewriteInfo()];

    const worker = await freshModule();
    const prepared = structuredClone(worker.prepareAlignment(original, baseline)) as PreparedAlignment;
    const page = await freshModule();
    const tracker = page.createSourceTracker(original);
    tracker.markReady(baseline);
    expect(tracker.prepared()).toBe(false);
    page.adoptAlignment(prepared);
    expect(tracker.prepared()).toBe(true);
    expect([tracker.next(edited), tracker.rewriteInfo()]).toEqual(want);
  });
});

// A worker stand-in that answers from a module instance of its own, or fails.
function fakeWorker(mode: "answer" | "fail" | "other", sent: unknown[]): AlignmentWorker {
  const w: AlignmentWorker = {
    onmessage: null,
    onerror: null,
    terminate: vi.fn(),
    postMessage(request) {
      sent.push(request);
      setTimeout(async () => {
        if (mode === "fail") return w.onerror?.(new ErrorEvent("error", { message: "no" }));
        if (mode === "other") return w.onmessage?.(new MessageEvent("message", { data: { index: 0, error: "not this worker" } as unknown as PreparedAlignment }));
        const own = await freshModule();
        w.onmessage?.(new MessageEvent("message", { data: structuredClone(own.prepareAlignment(request.original, request.baseline)) }));
      }, 0);
    },
  };
  return w;
}

describe("prepareTrackerAhead", () => {
  const original = "* a\n\nSee [x].\n\n[x]: https://x.test\n";
  const baseline = "- a\n\nSee [x](https://x.test).\n";
  // The page's modules, fresh: the tracker and the caches the answer goes into are one instance's.
  const pageModules = async () => {
    vi.resetModules();
    const align = await import("./sourceAlignment");
    return { align, source: await import("./sourcePreserve") };
  };
  const ready = async (): Promise<{ tracker: SourceTracker; done: Promise<void>; run: (create?: () => AlignmentWorker) => ReturnType<typeof prepareTrackerAhead> }> => {
    const { align, source: mod } = await pageModules();
    const tracker = mod.createSourceTracker(original);
    tracker.markReady(baseline);
    let finished = () => {};
    const done = new Promise<void>((r) => (finished = r));
    return { tracker, done, run: (create) => align.prepareTrackerAhead(tracker, finished, create ? { create } : {}) };
  };

  it.each([
    ["a worker's answer", "answer" as const, true],
    ["the page's own work after the worker fails", "fail" as const, true],
    ["the page's own work after the worker answers something else", "other" as const, true],
    ["the page's own work when no worker starts", "throw" as const, false],
  ])("prepares the tracker with %s", async (_name, mode, inWorker) => {
    const { tracker, done, run } = await ready();
    const sent: unknown[] = [];
    const started = run(() => {
      if (mode === "throw") throw new Error("no workers");
      return fakeWorker(mode, sent);
    });
    expect(started.inWorker).toBe(inWorker);
    expect(tracker.prepared()).toBe(false);
    await done;
    expect(tracker.prepared()).toBe(true);
    if (mode !== "throw") expect(sent).toEqual([{ original, baseline }]);
    expect(tracker.next("- a\n\nSee [x](https://x.test)!\n").markdown).toBe("* a\n\nSee [x]!\n\n[x]: https://x.test\n");
  });

  it("leaves a tracker rebased meanwhile to its own texts", async () => {
    const { tracker, done, run } = await ready();
    run(() => fakeWorker("answer", []));
    tracker.rebase("B\n", "B\n");
    await done;
    expect(tracker.prepared()).toBe(false);
    expect(tracker.next("B2\n").markdown).toBe("B2\n");
  });

  it("finishes at once when there is nothing to prepare", async () => {
    const { align, source: mod } = await pageModules();
    const tracker = mod.createSourceTracker("A\n");
    const done = vi.fn();
    const create = vi.fn();
    expect(align.prepareTrackerAhead(tracker, done, { create }).inWorker).toBe(false);
    expect(done).toHaveBeenCalledTimes(1);
    expect(create).not.toHaveBeenCalled();
  });
});
