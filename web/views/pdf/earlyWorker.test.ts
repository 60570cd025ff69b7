import { afterEach, describe, expect, it, vi } from "vitest";
import { startPdfWorkerEarly, startWorker, takeEarlyPdfWorker } from "./earlyWorker";

// A worker that does nothing until the test says what its script did.
class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  terminated = 0;
  constructor(
    readonly url: string,
    readonly options: WorkerOptions,
  ) {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(): void {}
  terminate(): void {
    this.terminated++;
  }
}

afterEach(() => {
  takeEarlyPdfWorker()?.worker.terminate();
  FakeWorker.made = [];
  vi.unstubAllGlobals();
});

describe("the early pdf.js worker", () => {
  it.each([
    ["greets (its script ran)", new MessageEvent("message", { data: {} }), true],
    ["fails to load its script", new Event("error"), false],
  ])("is started as a module worker and tells whether it %s", async (_, event, started) => {
    vi.stubGlobal("Worker", FakeWorker);
    const early = startWorker()!;
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0].options).toEqual({ type: "module" });
    expect(FakeWorker.made[0].url).toMatch(/pdf\.worker/);
    FakeWorker.made[0].dispatchEvent(event);
    await expect(early.started).resolves.toBe(started);
  });

  it("is started once however often the loader runs, and handed over once", () => {
    vi.stubGlobal("Worker", FakeWorker);
    startPdfWorkerEarly();
    startPdfWorkerEarly();
    expect(FakeWorker.made).toHaveLength(1);
    expect(takeEarlyPdfWorker()?.worker).toBe(FakeWorker.made[0]);
    expect(takeEarlyPdfWorker()).toBeNull();
  });

  it("is not started where there are no workers", () => {
    vi.stubGlobal("Worker", undefined);
    expect(startWorker()).toBeNull();
    startPdfWorkerEarly();
    expect(takeEarlyPdfWorker()).toBeNull();
  });
});
