import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invokeCommand = vi.fn((_name: string) => Promise.resolve(null as unknown));
vi.mock("./ipc", () => ({
  invokeCommand: (name: string) => invokeCommand(name),
  listen: async () => () => {},
}));

const { END_OF_USE_WAIT_MS, requestWindowClose, setCloseGuard, setEndOfUseReport, setQuitHook } = await import("./closeHooks");

const commands = () => invokeCommand.mock.calls.map(([name]) => name);

beforeEach(() => {
  invokeCommand.mockClear();
  invokeCommand.mockImplementation(() => Promise.resolve(null));
});
afterEach(() => {
  setQuitHook(null);
  setCloseGuard(null);
  setEndOfUseReport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the window's close", () => {
  it("sends the end-of-use report, then destroys the window", async () => {
    const order: string[] = [];
    setEndOfUseReport(async () => void order.push("report"));
    invokeCommand.mockImplementation(async (name) => void order.push(name));
    await expect(requestWindowClose()).resolves.toBe("close");
    expect(order).toEqual(["report", "plugin:window|destroy"]);
  });

  it("waits at most 800 ms for a report that does not answer", async () => {
    vi.useFakeTimers();
    setEndOfUseReport(() => new Promise<void>(() => {}));
    const closing = requestWindowClose();
    await vi.advanceTimersByTimeAsync(END_OF_USE_WAIT_MS - 1);
    expect(commands()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(closing).resolves.toBe("close");
    expect(commands()).toEqual(["plugin:window|destroy"]);
  });

  it("keeps the window when the hook answers cancel, and sends no report", async () => {
    const report = vi.fn(async () => {});
    setEndOfUseReport(report);
    setQuitHook(async () => "cancel");
    await expect(requestWindowClose()).resolves.toBe("cancel");
    expect(report).not.toHaveBeenCalled();
    expect(commands()).toEqual([]);
  });

  it("closes despite a failing report, with the console told", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setEndOfUseReport(() => Promise.reject(new Error("offline")));
    await requestWindowClose();
    expect(warn).toHaveBeenCalledWith("[telemetry] quit 上报失败（不影响关窗）:", new Error("offline"));
    expect(commands()).toEqual(["plugin:window|destroy"]);
  });

  it("falls back to an ordinary close when destroying fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    invokeCommand.mockImplementation((name) => (name === "plugin:window|destroy" ? Promise.reject("denied") : Promise.resolve(null)));
    await requestWindowClose();
    expect(warn).toHaveBeenCalledWith("[telemetry] destroy 失败，解绑后回退 close():", "denied");
    expect(commands()).toEqual(["plugin:window|destroy", "plugin:window|close"]);
  });

  it.each([
    ["ignores a second request while the user decides", true, "cancel", []],
    ["closes at once on a second request at any other moment", false, "close", ["plugin:window|destroy"]],
  ])("%s", async (_what, deciding, answer, second) => {
    let decide: (a: "close" | "cancel") => void = () => {};
    setQuitHook(() => new Promise((resolve) => (decide = resolve)));
    setCloseGuard(() => deciding);
    const first = requestWindowClose();
    await Promise.resolve();
    await expect(requestWindowClose()).resolves.toBe(answer);
    expect(commands()).toEqual(second);
    decide("cancel");
    await expect(first).resolves.toBe("cancel");
  });
});
