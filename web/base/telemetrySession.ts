// How long a session of use lasted: one record in the web view's storage, refreshed every 10 s, split at a
// gap of more than 5 minutes (the computer slept), ended by one quit report at closing or unload. A run that
// ended without its quit report (killed, crashed, power lost) is reported at the next start, up to its last
// refresh.
import { setEndOfUseReport } from "./closeHooks";
import { randomUuid, reportQuit, TELEMETRY_SESSION_KEY } from "./telemetry";
import { startGate } from "./startGate";

export const SESSION_TICK_MS = 10_000;
export const SESSION_GAP_MS = 300_000;

export interface TelemetrySession {
  sessionId: string;
  startedAt: number;
  lastSeenAt: number;
  reported: boolean;
}

export interface SessionDeps {
  storage(): Pick<Storage, "getItem" | "setItem">;
  now(): number;
  uuid(): string;
  every(ms: number, tick: () => void): () => void;
  onUnload(handler: () => void): () => void;
  // Registers the end-of-use report with the window's close handling; answers how to take it back.
  attachClose(report: () => Promise<void>): () => void;
  reportQuit(seconds: number): Promise<void>;
  warn(...parts: unknown[]): void;
}

export function readSession(raw: string | null): TelemetrySession | null {
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  if (typeof r.sessionId !== "string" || typeof r.startedAt !== "number" || typeof r.lastSeenAt !== "number") return null;
  return { sessionId: r.sessionId, startedAt: r.startedAt, lastSeenAt: r.lastSeenAt, reported: r.reported === true };
}

const seconds = (from: number, to: number) => Math.max(0, (to - from) / 1000);

const browserDeps: SessionDeps = {
  storage: () => window.localStorage,
  now: () => Date.now(),
  uuid: randomUuid,
  every: (ms, tick) => {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  },
  onUnload: (handler) => {
    window.addEventListener("beforeunload", handler);
    return () => window.removeEventListener("beforeunload", handler);
  },
  attachClose: (report) => {
    setEndOfUseReport(report);
    return () => setEndOfUseReport(null);
  },
  reportQuit,
  warn: (...parts) => console.warn(...parts),
};

export function startTelemetrySession(deps: SessionDeps = browserDeps): () => void {
  const store = () => {
    try {
      deps.storage().setItem(TELEMETRY_SESSION_KEY, JSON.stringify(held));
    } catch {
      // Without storage the session is only reported while this page lives.
    }
  };
  let stored: TelemetrySession | null = null;
  try {
    stored = readSession(deps.storage().getItem(TELEMETRY_SESSION_KEY));
  } catch {
    stored = null;
  }
  const fresh = (): TelemetrySession => {
    const now = deps.now();
    return { sessionId: deps.uuid(), startedAt: now, lastSeenAt: now, reported: false };
  };
  let held = fresh();
  // The last run's missing report waits for the start's first open like the other reports.
  if (stored && !stored.reported) {
    const dur = seconds(stored.startedAt, stored.lastSeenAt);
    startGate.whenOpen(() => void deps.reportQuit(dur));
  }
  store();

  const stopTicks = deps.every(SESSION_TICK_MS, () => {
    const now = deps.now();
    if (now - held.lastSeenAt > SESSION_GAP_MS) {
      if (!held.reported) void deps.reportQuit(seconds(held.startedAt, held.lastSeenAt));
      held = fresh();
    } else {
      held = { ...held, lastSeenAt: now };
    }
    store();
  });

  const endOfUse = (): Promise<void> => {
    if (held.reported) return Promise.resolve();
    const sending = deps.reportQuit(seconds(held.startedAt, deps.now()));
    held = { ...held, reported: true };
    store();
    return sending;
  };
  const stopUnload = deps.onUnload(() => void endOfUse());
  let detachClose: () => void = () => {};
  try {
    detachClose = deps.attachClose(endOfUse);
  } catch (error) {
    deps.warn("[telemetry] 挂不上窗口关闭事件（不影响兜底补报）:", error);
  }
  return () => {
    stopTicks();
    stopUnload();
    detachClose();
  };
}
