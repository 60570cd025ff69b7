import { afterEach, describe, expect, it, vi } from "vitest";

// pdf.js's worker stood in for: the test counts the workers started and ended.
const made = vi.hoisted(() => [] as { destroyed: number }[]);
vi.mock("../pdfjs", () => ({
  installPdfWorker: () => {},
  pdfjs: {
    PDFWorker: class {
      destroyed = 0;
      constructor() {
        made.push(this);
      }
      destroy() {
        this.destroyed++;
      }
    },
  },
}));

const { withExportWorker } = await import("./exportWorker");

afterEach(async () => {
  // Whatever a test left shared is ended before the next one.
  await vi.advanceTimersByTimeAsync(10_000);
  vi.useRealTimers();
  made.length = 0;
});

describe("the exports' shared pdf.js worker", () => {
  it("serves exports one after another and side by side, and ends once left unused", async () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    await withExportWorker(async (w) => seen.push(w), 1000);
    await vi.advanceTimersByTimeAsync(999);
    let release = () => {};
    const long = withExportWorker((w) => new Promise<void>((resolve) => (seen.push(w), (release = resolve))), 1000);
    await withExportWorker(async (w) => seen.push(w), 1000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(made.map((w) => w.destroyed)).toEqual([0]);
    release();
    await long;
    await vi.advanceTimersByTimeAsync(999);
    expect(made.map((w) => w.destroyed)).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(made.map((w) => w.destroyed)).toEqual([1]);
    expect(new Set(seen).size).toBe(1);
    await withExportWorker(async () => {}, 1000);
    expect(made).toHaveLength(2);
  });

  it("is ended after an export that failed, and the next one starts its own", async () => {
    vi.useFakeTimers();
    let release = () => {};
    const other = withExportWorker(() => new Promise<void>((resolve) => (release = resolve)), 1000);
    await expect(withExportWorker(async () => Promise.reject(new Error("broken file")), 1000)).rejects.toThrow("broken file");
    // Still in use by the other export.
    expect(made.map((w) => w.destroyed)).toEqual([0]);
    await withExportWorker(async () => {}, 1000);
    expect(made).toHaveLength(2);
    release();
    await other;
    expect(made[0].destroyed).toBe(1);
  });
});
