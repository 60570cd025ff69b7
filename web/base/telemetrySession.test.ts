import { describe, expect, it } from "vitest";
import { readSession, SESSION_TICK_MS, startTelemetrySession, type SessionDeps } from "./telemetrySession";
import { TELEMETRY_SESSION_KEY } from "./telemetry";

// A session over a hand-driven clock: `tick()` runs the 10 s timer, `unload()` the page's unload.
function harness(stored?: string, attachFails = false) {
  const store = new Map<string, string>();
  if (stored !== undefined) store.set(TELEMETRY_SESSION_KEY, stored);
  const quits: number[] = [];
  const warnings: unknown[][] = [];
  let now = 1_000_000;
  let ids = 0;
  let tickFn: (() => void) | null = null;
  let unloadFn: (() => void) | null = null;
  let closeReport: (() => Promise<void>) | null = null;
  const deps: SessionDeps = {
    storage: () => ({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) }),
    now: () => now,
    uuid: () => `id-${++ids}`,
    every: (ms, fn) => {
      expect(ms).toBe(SESSION_TICK_MS);
      tickFn = fn;
      return () => (tickFn = null);
    },
    onUnload: (fn) => {
      unloadFn = fn;
      return () => (unloadFn = null);
    },
    attachClose: (report) => {
      if (attachFails) throw new Error("no window");
      closeReport = report;
      return () => (closeReport = null);
    },
    reportQuit: async (seconds) => void quits.push(Math.round(seconds)),
    warn: (...parts) => void warnings.push(parts),
  };
  const stop = startTelemetrySession(deps);
  return {
    store,
    quits,
    warnings,
    stop,
    advance: (ms: number) => (now += ms),
    tick: () => tickFn?.(),
    unload: () => unloadFn?.(),
    close: () => closeReport?.(),
    held: () => readSession(store.get(TELEMETRY_SESSION_KEY) ?? null),
    attached: () => ({ tick: tickFn !== null, unload: unloadFn !== null, close: closeReport !== null }),
  };
}

describe("the usage session", () => {
  it.each([
    ["an unreported run killed after 42 s", JSON.stringify({ sessionId: "old", startedAt: 0, lastSeenAt: 42_400, reported: false }), [42]],
    ["a run that reported its quit", JSON.stringify({ sessionId: "old", startedAt: 0, lastSeenAt: 42_000, reported: true }), []],
    ["a record whose reported is not exactly true", JSON.stringify({ sessionId: "old", startedAt: 0, lastSeenAt: 9_000, reported: "yes" }), [9]],
    ["a clock that went backwards", JSON.stringify({ sessionId: "old", startedAt: 5_000, lastSeenAt: 1_000 }), [0]],
    ["no JSON", "{", []],
    ["a session id that is not a text", JSON.stringify({ sessionId: 7, startedAt: 0, lastSeenAt: 1 }), []],
    ["nothing stored", undefined, []],
  ])("at start reports %s", (_what, stored, quits) => {
    const h = harness(stored);
    expect(h.quits).toEqual(quits);
    expect(h.held()).toEqual({ sessionId: "id-1", startedAt: 1_000_000, lastSeenAt: 1_000_000, reported: false });
  });

  it("keeps the last tick, so a run killed later is reported up to it", () => {
    const h = harness();
    h.advance(10_000);
    h.tick();
    h.advance(10_000);
    h.tick();
    h.advance(7_000);
    expect(h.held()?.lastSeenAt).toBe(1_020_000);
    // The next start finds it unreported.
    const next = harness(h.store.get(TELEMETRY_SESSION_KEY));
    expect(next.quits).toEqual([20]);
  });

  it("splits the session after a sleep of 20 minutes", () => {
    const h = harness();
    h.advance(30_000);
    h.tick();
    h.advance(20 * 60_000);
    h.tick();
    expect(h.quits).toEqual([30]);
    expect(h.held()).toEqual({ sessionId: "id-2", startedAt: 2_230_000, lastSeenAt: 2_230_000, reported: false });
  });

  it("reports the end of use once, from the close or the unload", async () => {
    const h = harness();
    h.advance(65_000);
    await h.close();
    h.unload();
    await h.close();
    expect(h.quits).toEqual([65]);
    expect(h.held()?.reported).toBe(true);
    // A start after a clean close has nothing to make up.
    expect(harness(h.store.get(TELEMETRY_SESSION_KEY)).quits).toEqual([]);
  });

  it("still runs when the close cannot be attached, and the stop function detaches everything", () => {
    const failing = harness(undefined, true);
    expect(failing.warnings).toEqual([["[telemetry] 挂不上窗口关闭事件（不影响兜底补报）:", new Error("no window")]]);
    const h = harness();
    expect(h.attached()).toEqual({ tick: true, unload: true, close: true });
    h.stop();
    expect(h.attached()).toEqual({ tick: false, unload: false, close: false });
  });
});
