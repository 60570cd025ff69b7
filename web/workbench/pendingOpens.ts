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
