// Anonymous usage reports: small JSON records posted through the native HTTP relay to the collector. Apart
// from a crash text (with the home folder written "~"), a report names no file, path or user; it carries a
// random device id kept in the web view's storage. Sending never fails outward and is never retried.
import { insideApp, invokeCommand } from "./ipc";
import { startValues } from "./startValues";
import { startGate } from "./startGate";

export const TELEMETRY_DEVICE_KEY = "nolt:telemetry-device";
export const TELEMETRY_ENABLED_KEY = "nolt:telemetry-enabled";
export const TELEMETRY_SESSION_KEY = "nolt:telemetry-session";
export const DEFAULT_COLLECTOR_URL = "https://vesk.tavren.app/api/telemetry";
export const CRASH_TEXT_LIMIT = 2000;
export const MAX_DURATION_S = 86_400;

export type ReportKind = "launch" | "open" | "open_fail" | "edit" | "convert" | "crash" | "quit";
const PLATFORMS = new Set(["win", "mac-arm", "mac-intel", "linux"]);
const VIAS = new Set(["drag", "menu", "recent", "folder", "assoc", "cli"]);
const ERRS = new Set(["unsupported", "corrupt", "toolarge", "perm", "timeout", "other"]);
const FORMAT_NAME = /^[a-z0-9]{1,12}$/;

export interface ReportFields {
  fmt?: string;
  via?: string;
  err?: string;
  dur_s?: number;
  to_fmt?: string;
  ext?: string | null;
  detail?: { stack: string };
}

export interface UsageReport {
  device_id: string;
  kind: ReportKind;
  platform: string;
  app_version: string;
  hour: number;
  fmt?: string;
  via?: string;
  err?: string;
  dur_s?: number;
  to_fmt?: string;
  ext?: string;
  detail?: { stack: string };
  internal?: true;
}

// What sending needs from its surroundings; tests pass their own.
export interface TelemetryDeps {
  inApp(): boolean;
  storage(): Pick<Storage, "getItem" | "setItem">;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  collectorUrl(): string;
  hour(): number;
  uuid(): string;
  warn(...parts: unknown[]): void;
}

export function randomUuid(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const browserTelemetryDeps: TelemetryDeps = {
  inApp: insideApp,
  storage: () => window.localStorage,
  invoke: (command, args) => invokeCommand(command, args),
  collectorUrl: () => startValues().telemetryUrl ?? DEFAULT_COLLECTOR_URL,
  hour: () => new Date().getHours(),
  uuid: randomUuid,
  warn: (...parts) => console.warn(...parts),
};

let deps: TelemetryDeps = browserTelemetryDeps;

// Tests only: the surroundings reports are sent with; none restores the page's own.
export function setTelemetryDeps(next: TelemetryDeps | null): void {
  deps = next ?? browserTelemetryDeps;
}

export function telemetryDeps(): TelemetryDeps {
  return deps;
}

function enabled(d: TelemetryDeps): boolean {
  try {
    return d.storage().getItem(TELEMETRY_ENABLED_KEY) !== "off";
  } catch {
    return false;
  }
}

function deviceId(d: TelemetryDeps): string | null {
  try {
    const store = d.storage();
    const kept = store.getItem(TELEMETRY_DEVICE_KEY);
    if (kept) return kept;
    const made = d.uuid();
    store.setItem(TELEMETRY_DEVICE_KEY, made);
    return made;
  } catch {
    return null;
  }
}

// The home folder written "~" wherever it stands as a whole folder name in a text, so that a crash text
// carries no user name. A home folder of "/" or none leaves the text as it is.
export function hideHomeFolder(text: string, home: string | undefined): string {
  const h = (home ?? "").replace(/\/+$/, "");
  if (h === "") return text;
  let out = "";
  let from = 0;
  for (let at = text.indexOf(h); at >= 0; at = text.indexOf(h, at + 1)) {
    const next = text.charAt(at + h.length);
    if (at < from || (next !== "" && next !== "/" && next !== "\\" && !/[\s"'`:)\]]/.test(next))) continue;
    out += text.slice(from, at) + "~";
    from = at + h.length;
  }
  return out + text.slice(from);
}

// The record, members in the collector's order; optional members without a valid value are left out.
export function buildReport(
  kind: ReportKind,
  fields: ReportFields,
  base: { deviceId: string; platform: string; appVersion: string; hour: number; internal: boolean },
): UsageReport {
  const report: UsageReport = {
    device_id: base.deviceId,
    kind,
    platform: base.platform,
    app_version: base.appVersion,
    hour: base.hour,
  };
  if (fields.fmt !== undefined) report.fmt = fields.fmt;
  if (fields.via !== undefined && VIAS.has(fields.via)) report.via = fields.via;
  if (fields.err !== undefined && ERRS.has(fields.err)) report.err = fields.err;
  const d = fields.dur_s;
  if (typeof d === "number" && Number.isInteger(d) && d >= 0 && d <= MAX_DURATION_S) report.dur_s = d;
  if (fields.to_fmt !== undefined) report.to_fmt = fields.to_fmt;
  if (typeof fields.ext === "string" && FORMAT_NAME.test(fields.ext)) report.ext = fields.ext;
  if (kind === "crash" && fields.detail) report.detail = fields.detail;
  if (base.internal) report.internal = true;
  return report;
}

export async function sendTelemetry(kind: ReportKind, fields: ReportFields = {}): Promise<void> {
  const d = deps;
  try {
    if (!d.inApp() || !enabled(d)) return;
    // Reports wait for the start's first open (web/base/startGate.ts); the end-of-use report, which a
    // closing window waits for, does not.
    if (kind !== "quit") await startGate.opened();
    const device = deviceId(d);
    if (!device) return;
    if (fields.fmt !== undefined && !FORMAT_NAME.test(fields.fmt)) {
      d.warn("[telemetry] 拒绝上报：fmt 不是纯格式名");
      return;
    }
    if (fields.to_fmt !== undefined && !FORMAT_NAME.test(fields.to_fmt)) {
      d.warn("[telemetry] 拒绝上报：to_fmt 不是纯格式名");
      return;
    }
    const platform = await d.invoke<unknown>("host_telemetry_platform").catch(() => null);
    if (typeof platform !== "string" || !PLATFORMS.has(platform)) {
      d.warn("[telemetry] 取不到真实平台，跳过本次统计（不影响使用）");
      return;
    }
    const version = await d.invoke<unknown>("plugin:app|version").catch(() => null);
    const internal = await d.invoke<unknown>("is_internal_device").catch(() => false);
    const report = buildReport(kind, fields, {
      deviceId: device,
      platform,
      appVersion: typeof version === "string" && version !== "" ? version : "unknown",
      hour: d.hour(),
      internal: internal === true,
    });
    if (!enabled(d)) return;
    await d.invoke("net_request", { method: "POST", url: d.collectorUrl(), body: JSON.stringify(report) });
  } catch (error) {
    d.warn("[telemetry] 上报失败（不影响使用）:", error);
  }
}

export function reportLaunch(): void {
  void sendTelemetry("launch");
}

export function reportOpen(fmt: string, via: string | undefined): void {
  void sendTelemetry("open", { fmt, via });
}

export function reportOpenFail(fmt: string, err: string, ext?: string | null): void {
  void sendTelemetry("open_fail", { fmt, err, ext: ext ?? undefined });
}

export function reportEdit(fmt: string): void {
  void sendTelemetry("edit", { fmt });
}

export function reportConvert(fmt: string, toFmt: string): void {
  void sendTelemetry("convert", { fmt, to_fmt: toFmt });
}

export function reportCrash(error: unknown): void {
  let text: string;
  try {
    text = error instanceof Error ? error.message : String(error);
  } catch {
    text = "[unprintable]";
  }
  const stack = hideHomeFolder(text, startValues().homeDir).slice(0, CRASH_TEXT_LIMIT);
  void sendTelemetry("crash", { detail: { stack } });
}

// Answers the sending, so that the close can wait for it.
export function reportQuit(seconds: number): Promise<void> {
  return sendTelemetry("quit", { dur_s: Math.round(seconds) });
}

export function telemetryExtension(path: string): string | undefined {
  const segment = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = segment.lastIndexOf(".");
  if (dot <= 0 || dot === segment.length - 1) return undefined;
  const ext = segment.slice(dot + 1).toLowerCase();
  return FORMAT_NAME.test(ext) ? ext : undefined;
}
