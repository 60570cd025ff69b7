import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invokeCommand = vi.fn((_name: string, _args?: unknown) => Promise.resolve(true));
vi.mock("./ipc", () => ({ invokeCommand: (name: string, args?: unknown) => invokeCommand(name, args) }));

const { holdPageCompositing, RELEASE_DELAY_MS } = await import("./pageCompositing");

const asked = () => invokeCommand.mock.calls.map(([, args]) => (args as { composited: boolean }).composited);

describe("page compositing while WebGL views are shown", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    invokeCommand.mockClear();
  });
  afterEach(() => {
    vi.runOnlyPendingTimers();
    vi.useRealTimers();
  });

  it("asks once for overlapping holds and lets go a moment after the last release", () => {
    const a = holdPageCompositing();
    const b = holdPageCompositing();
    expect(invokeCommand).toHaveBeenCalledWith("set_page_compositing", { composited: true });
    a();
    a(); // a second call of the same release counts nothing
    vi.advanceTimersByTime(RELEASE_DELAY_MS * 2);
    expect(asked()).toEqual([true]);
    b();
    vi.advanceTimersByTime(RELEASE_DELAY_MS - 1);
    expect(asked()).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(asked()).toEqual([true, false]);
  });

  it("stays composited when the next view holds within the delay (one 3D file after another)", () => {
    holdPageCompositing()();
    vi.advanceTimersByTime(RELEASE_DELAY_MS / 2);
    const next = holdPageCompositing();
    vi.advanceTimersByTime(RELEASE_DELAY_MS * 2);
    expect(asked()).toEqual([true]);
    next();
    vi.advanceTimersByTime(RELEASE_DELAY_MS);
    expect(asked()).toEqual([true, false]);
  });

  it("keeps working when the native side refuses", async () => {
    invokeCommand.mockImplementationOnce(() => Promise.reject(new Error("no such command")));
    const release = holdPageCompositing();
    await Promise.resolve();
    release();
    vi.advanceTimersByTime(RELEASE_DELAY_MS);
    expect(asked()).toEqual([true, false]);
  });
});
