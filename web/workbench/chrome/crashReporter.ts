import { debugLog } from "../../base/debugLog";

// Uncaught page errors become debug-log lines and, at most three times per distinct error, crash reports.
// Sending belongs to the usage-report service; until it registers a sender nothing leaves the page.

const IGNORED_MESSAGES = [
  "ResizeObserver loop completed with undelivered notifications",
  "ResizeObserver loop limit exceeded",
  "Script error.",
];
const MAX_KEYS = 500;
const MAX_REPORTS = 3;

type CrashSender = (key: string) => void;

let sender: CrashSender | null = null;
const counts = new Map<string, number>();
let installed = false;

export function setCrashReportSender(send: CrashSender | null): void {
  sender = send;
}

export function isIgnoredError(message: string): boolean {
  const m = message.trim();
  return IGNORED_MESSAGES.some((ignored) => m === ignored || m.startsWith(ignored));
}

export function countCrash(key: string): void {
  if (counts.size >= MAX_KEYS && !counts.has(key)) counts.clear();
  const n = (counts.get(key) ?? 0) + 1;
  counts.set(key, n);
  if (n <= MAX_REPORTS) {
    try {
      sender?.(key);
    } catch {
      // A failing sender must not turn one crash into another.
    }
  } else if (n === MAX_REPORTS + 1) {
    debugLog("crash report muted after", MAX_REPORTS, "repeats:", key);
  }
}

export function resetCrashCounter(): void {
  counts.clear();
}

function asText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return "[unprintable]";
  }
}

function onError(e: ErrorEvent): void {
  try {
    const message = typeof e.message === "string" ? e.message : "";
    const where = `${e.filename || ""}:${e.lineno || ""}`;
    debugLog("window.error:", message, where);
    if (!isIgnoredError(message)) countCrash(`${message} @ ${where}`);
  } catch {
    // The reporter never throws out of its handlers.
  }
}

function onRejection(e: PromiseRejectionEvent): void {
  try {
    const reason: unknown = e.reason;
    const text = asText(reason);
    const stack = reason && typeof (reason as { stack?: unknown }).stack === "string" ? (reason as { stack: string }).stack : "";
    const parts: unknown[] = ["unhandledrejection:", text];
    if (stack) parts.push("\n" + stack.split("\n").slice(0, 8).join("\n"));
    debugLog(...parts);
    if (!isIgnoredError(text)) countCrash(text);
  } catch {
    // As above.
  }
}

interface EventBridge {
  unregisterListener?: (event: string, id: unknown) => unknown;
}

// Removing a listener twice throws inside the bridge; the log then says who did it.
function wrapListenerRemoval(): void {
  const bridge = (window as unknown as { __VESK_IPC__?: EventBridge }).__VESK_IPC__;
  const original = bridge?.unregisterListener;
  if (!bridge || typeof original !== "function") return;
  bridge.unregisterListener = function (this: unknown, event: string, id: unknown) {
    try {
      return original.call(this, event, id);
    } catch (err) {
      const trace = (new Error().stack ?? "").split("\n").slice(1, 9).join(" | ");
      debugLog("event unlisten twice:", event, id, trace);
      throw err;
    }
  };
}

export function installCrashReporter(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  wrapListenerRemoval();
  debugLog("=== app started ===");
}
