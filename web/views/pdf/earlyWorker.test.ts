import { afterEach, describe, expect, it, vi } from "vitest";
import { readyPdfViewWhenIdle, startPdfWorkerEarly, startWorker, takeEarlyPdfWorker } from "./earlyWorker";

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

describe("readying the PDF view after start", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["when the window goes idle", true],
    ["at once where there is no idle callback", false],
  ])("runs the loader once, after the window was left alone, %s", async (_, withIdle) => {
    vi.useFakeTimers();
    vi.stubGlobal("Worker", FakeWorker);
    const idle = vi.fn((cb: () => void) => {
      cb();
      return 1;
    });
    vi.stubGlobal("requestIdleCallback", withIdle ? idle : undefined);
    const load = vi.fn(async () => {});
    readyPdfViewWhenIdle(load, 1000);
    await vi.advanceTimersByTimeAsync(999);
    expect(load).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(load).toHaveBeenCalledTimes(1);
    expect(idle).toHaveBeenCalledTimes(withIdle ? 1 : 0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("does nothing where there are no workers, and a failed load is not left unheard", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("Worker", undefined);
    const load = vi.fn(async () => {});
    readyPdfViewWhenIdle(load, 10);
    await vi.advanceTimersByTimeAsync(100);
    expect(load).not.toHaveBeenCalled();
    vi.stubGlobal("Worker", FakeWorker);
    const failing = vi.fn(() => Promise.reject(new Error("chunk failed to load")));
    readyPdfViewWhenIdle(failing, 10);
    await vi.advanceTimersByTimeAsync(100);
    expect(failing).toHaveBeenCalledTimes(1);
  });
});
