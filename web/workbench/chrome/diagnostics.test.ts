import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invokeCommand = vi.fn((_name: string, _args?: unknown) => Promise.resolve(null as unknown));
vi.mock("../../base/ipc", () => ({ invokeCommand: (name: string, args?: unknown) => invokeCommand(name, args) }));

const { debugLog, debugLogLines } = await import("../../base/debugLog");
const { countCrash, installCrashReporter, isIgnoredError, resetCrashCounter, setCrashReportSender } = await import("./crashReporter");
const { stepZoom, maxZoomForKind } = await import("../../document/zoom");

const writes = () => invokeCommand.mock.calls.filter((c) => c[0] === "write_debug_log").map((c) => (c[1] as { content: string }).content);
const lastLine = () => debugLogLines()[debugLogLines().length - 1].replace(/^\[[^\]]+\] /, "");

beforeEach(() => {
  vi.useFakeTimers();
  invokeCommand.mockClear();
});
afterEach(() => {
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
});

describe("debug log", () => {
  it("keeps the last 500 lines and writes them once, 300 ms after a burst", () => {
    for (let i = 1; i <= 501; i++) {
      debugLog(`line ${i}`);
      vi.advanceTimersByTime(1);
    }
    vi.advanceTimersByTime(298);
    expect(writes()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes()).toHaveLength(1);
    const lines = writes()[0].split("\n");
    expect(lines).toHaveLength(501);
    expect(lines[500]).toBe("");
    expect(lines[0]).toMatch(/^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] line 2$/);
    expect(lines[499]).toMatch(/\] line 501$/);
  });

  it.each([
    [["opened", { path: "/a.md", n: 1 }], 'opened {"path":"/a.md","n":1}'],
    [["n", 3, true, null], "n 3 true null"],
    [["big", 10n], "big 10"],
  ])("joins %s as text", (values, want) => {
    debugLog(...values);
    expect(lastLine()).toBe(want);
  });

  it("logs a value that cannot become JSON by its plain text", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    debugLog("loop", loop);
    expect(lastLine()).toBe("loop [object Object]");
  });

  it("ignores a failed write; the next write carries the lines", async () => {
    invokeCommand.mockImplementationOnce(() => Promise.reject("disk full"));
    debugLog("first");
    vi.advanceTimersByTime(300);
    await Promise.resolve();
    debugLog("second");
    vi.advanceTimersByTime(300);
    expect(writes()).toHaveLength(2);
    expect(writes()[1]).toMatch(/first\n.*second\n$/);
  });
});

describe("crash counting", () => {
  const sent: string[] = [];
  beforeEach(() => {
    sent.length = 0;
    resetCrashCounter();
    setCrashReportSender((key) => sent.push(key));
  });
  afterEach(() => setCrashReportSender(null));

  it("reports an error three times, then logs once that it is muted", () => {
    for (let i = 0; i < 6; i++) countCrash("boom @ a.js:1");
    expect(sent).toEqual(["boom @ a.js:1", "boom @ a.js:1", "boom @ a.js:1"]);
    const muted = debugLogLines().filter((l) => l.includes("crash report muted after"));
    expect(muted.at(-1)).toMatch(/\] crash report muted after 3 repeats: boom @ a\.js:1$/);
    expect(muted.filter((l) => l.endsWith("boom @ a.js:1"))).toHaveLength(1);
  });

  it("starts counting afresh once 500 other keys filled the map", () => {
    for (let i = 0; i < 4; i++) countCrash("same");
    for (let i = 0; i < 499; i++) countCrash(`other ${i}`);
    countCrash("same");
    expect(sent.filter((k) => k === "same")).toHaveLength(3);
    countCrash("one more");
    countCrash("same");
    expect(sent.filter((k) => k === "same")).toHaveLength(4);
  });

  it.each([
    ["ResizeObserver loop limit exceeded", true],
    ["  ResizeObserver loop limit exceeded, and more ", true],
    ["ResizeObserver loop completed with undelivered notifications.", true],
    ["Script error.", true],
    ["Script errors happen", false],
    ["TypeError: x is undefined", false],
  ])("%j is ignored: %s", (message, ignored) => {
    expect(isIgnoredError(message)).toBe(ignored);
  });

  it("turns window errors and unhandled rejections into log lines and reports", () => {
    installCrashReporter();
    installCrashReporter();
    expect(debugLogLines().filter((l) => l.endsWith("=== app started ==="))).toHaveLength(1);

    window.dispatchEvent(new ErrorEvent("error", { message: "x is not a function", filename: "vesk://localhost/assets/index.js", lineno: 12 }));
    expect(lastLine()).toBe("window.error: x is not a function vesk://localhost/assets/index.js:12");
    window.dispatchEvent(new ErrorEvent("error", { message: "ResizeObserver loop limit exceeded" }));
    expect(lastLine()).toBe("window.error: ResizeObserver loop limit exceeded :");

    const err = new Error("nope");
    err.stack = Array.from({ length: 12 }, (_, i) => `at f${i}`).join("\n");
    const rejection = Object.assign(new Event("unhandledrejection"), { reason: err });
    window.dispatchEvent(rejection);
    expect(lastLine()).toBe("unhandledrejection: Error: nope \nat f0\nat f1\nat f2\nat f3\nat f4\nat f5\nat f6\nat f7");
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "plain" }));
    expect(lastLine()).toBe("unhandledrejection: plain");

    expect(sent).toEqual(["x is not a function @ vesk://localhost/assets/index.js:12", "Error: nope", "plain"]);
  });
});

describe("zoom steps", () => {
  it.each([
    ["image", 3, 0.1, 3.5],
    ["image", 3.5, -0.1, 3],
    ["image", 2.9, 0.1, 3],
    ["image", 39, 0.1, 40],
    ["image", 3, -0.1, 2.9],
    ["pdf", 0.3, -0.1, 0.3],
    ["html", 1.5, 0.1, 1.5],
    ["cad", 99.95, 0.1, 100],
    ["markdown", 2.95, 0.1, 3],
  ] as const)("%s at %s by %s gives %s", (kind, z, d, want) => {
    expect(stepZoom(kind, z, d)).toBe(want);
  });

  it("caps by kind", () => {
    expect([maxZoomForKind("cad"), maxZoomForKind("html"), maxZoomForKind("image"), maxZoomForKind("docx")]).toEqual([100, 1.5, 40, 3]);
  });
});
