import { invokeCommand } from "../base/ipc";

// A file named on the command line or handed over that the native side could not queue.
export interface RejectedOpen {
  name: string;
  reason: string;
}

export interface PendingOpens {
  paths: string[];
  rejected: RejectedOpen[];
}

// Takes the files the native side holds for the page to open, and those it refused.
export async function takePendingOpens(): Promise<PendingOpens> {
  const [paths, rejected] = await Promise.all([
    invokeCommand<string[]>("take_pending_open").then((v) => v ?? []),
    invokeCommand<RejectedOpen[]>("take_rejected_opens").then((v) => v ?? [], () => []),
  ]);
  return { paths: Array.isArray(paths) ? paths : [], rejected: Array.isArray(rejected) ? rejected : [] };
}

// The files a hand-over carried in its "open-pending" event, when the native side sent them along (it does
// so once the page listens); null when the event only says that something waits to be taken.
export function carriedOpens(payload: unknown): PendingOpens | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { paths, rejected } = payload as { paths?: unknown; rejected?: unknown };
  if (!Array.isArray(paths) || !paths.every((p) => typeof p === "string")) return null;
  const named = (r: unknown): r is RejectedOpen =>
    typeof r === "object" && r !== null && typeof (r as RejectedOpen).name === "string" && typeof (r as RejectedOpen).reason === "string";
  if (rejected !== undefined && (!Array.isArray(rejected) || !rejected.every(named))) return null;
  return { paths: [...paths], rejected: rejected ? [...rejected] : [] };
}
