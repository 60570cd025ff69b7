import { describe, expect, it, vi } from "vitest";
import { CAD_MAX_BYTES, checkDrawing, failureKey, isDwgPath, readCapped } from "./cadLoad";
import { runWorker, type WorkerLike } from "./workerRunner";

describe("checks before any worker starts", () => {
  const dwgHead = (n: number) => {
    const b = new Uint8Array(n);
    b.set([0x41, 0x43, 0x31, 0x30]);
    return b;
  };
  it.each<[string, Uint8Array, boolean, string | null]>([
    ["a zero-byte DXF", new Uint8Array(), false, "cadSizeLimit"],
    ["a DXF of one byte", new Uint8Array(1), false, null],
    ["a DWG of 31 bytes", dwgHead(31), true, "cadInvalidFile"],
    ["a DWG of 32 bytes", dwgHead(32), true, null],
    ["a DWG without AC10", new Uint8Array(64).fill(0x41), true, "cadInvalidFile"],
  ])("%s", (_name, bytes, dwg, failure) => {
    if (failure) expect(() => checkDrawing(bytes, dwg)).toThrow(failure);
    else expect(() => checkDrawing(bytes, dwg)).not.toThrow();
  });

  it("takes exactly the cap and refuses one byte more", () => {
    expect(() => checkDrawing({ length: CAD_MAX_BYTES } as Uint8Array, false)).not.toThrow();
    expect(() => checkDrawing({ length: CAD_MAX_BYTES + 1 } as Uint8Array, false)).toThrow("cadSizeLimit");
  });

  it.each([["a.DWG", true], ["/x/b.dwg", true], ["c.dxf", false], ["dwg.dxf", false]])("%s is a DWG: %s", (path, dwg) => {
    expect(isDwgPath(path)).toBe(dwg);
  });

  it("shows only the six keys and any other failure as an invalid file", () => {
    expect(failureKey("cadTimeout")).toBe("cadTimeout");
    expect(failureKey("Drawing exceeds the 64 MiB limit")).toBe("cadInvalidFile");
  });
});

describe("the streamed read", () => {
  const streamOf = (chunks: number[], cancelled: { value: boolean }) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const n of chunks) controller.enqueue(new Uint8Array(n));
        controller.close();
      },
      cancel() {
        cancelled.value = true;
      },
    });

  it("stops as soon as the total passes the cap and cancels the stream", async () => {
    const cancelled = { value: false };
    vi.stubGlobal("fetch", async () => new Response(streamOf([6, 6, 6], cancelled)));
    await expect(readCapped("asset://x", undefined, 10)).rejects.toThrow("cadSizeLimit");
    expect(cancelled.value).toBe(true);
    vi.unstubAllGlobals();
  });

  it("joins the chunks of a file within the cap", async () => {
    vi.stubGlobal("fetch", async () => new Response(streamOf([3, 4], { value: false })));
    expect((await readCapped("asset://x", undefined, 10)).length).toBe(7);
    vi.unstubAllGlobals();
  });

  it("a response that is not OK fails the read", async () => {
    vi.stubGlobal("fetch", async () => new Response("gone", { status: 404 }));
    await expect(readCapped("asset://x")).rejects.toThrow("cadReadFailed");
    vi.unstubAllGlobals();
  });
});

describe("the worker runner", () => {
  function fakeWorker(answer: (w: WorkerLike, message: unknown) => void) {
    const state = { terminated: 0, posted: [] as unknown[] };
    const w: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(message) {
        state.posted.push(message);
        answer(w, message);
      },
      terminate() {
        state.terminated += 1;
      },
    };
    return { w, state };
  }

  it("resolves with the first answer and ends the worker", async () => {
    const { w, state } = fakeWorker((worker) => queueMicrotask(() => worker.onmessage?.({ data: { json: "[]" } } as MessageEvent)));
    await expect(runWorker(() => w, { op: "list" })).resolves.toEqual({ json: "[]" });
    expect(state.terminated).toBe(1);
  });

  it.each<[string, (w: WorkerLike) => void, string]>([
    ["an error answer", (w) => w.onmessage?.({ data: { error: "missing:2" } } as MessageEvent), "missing:2"],
    ["a worker error event", (w) => w.onerror?.({ message: "", preventDefault() {} } as ErrorEvent), "worker failed"],
  ])("rejects on %s", async (_name, fire, message) => {
    const { w, state } = fakeWorker((worker) => queueMicrotask(() => fire(worker)));
    await expect(runWorker(() => w, {})).rejects.toThrow(message);
    expect(state.terminated).toBe(1);
  });

  it("ends a worker that never answers at its time-out", async () => {
    vi.useFakeTimers();
    const { w, state } = fakeWorker(() => {});
    const done = runWorker(() => w, {}, [], 1000);
    vi.advanceTimersByTime(1000);
    await expect(done).rejects.toThrow("cadTimeout");
    expect(state.terminated).toBe(1);
    vi.useRealTimers();
  });
});
