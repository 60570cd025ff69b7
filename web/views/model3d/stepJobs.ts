// The STEP flow's calls: the native converter with its progress channel, the page's worker, the release
// of a converted model, and the size of a file.
import { CommandChannel, invokeCommand } from "../../base/ipc";
import { STEP_WORKER_LIMIT } from "./routing";

export interface StepEvent {
  kind: "phase";
  phase: string;
  progress: number | null;
}

// One counter for the page's lifetime: the first job is 1.
let jobCounter = 0;

// Resolves with the converted GLB's path, or null when the converter is not installed; rejects with the
// converter's error code.
export async function convertStepNative(
  path: string,
  onJob: (job: number) => void,
  onPhase: (phase: string, progress: number | null) => void,
): Promise<string | null> {
  let available = false;
  try {
    available = (await invokeCommand<boolean>("step_native_available")) === true;
  } catch {
    available = false;
  }
  if (!available) return null;
  jobCounter += 1;
  const job = jobCounter;
  onJob(job);
  const channel = new CommandChannel<StepEvent>();
  channel.onmessage = (m) => {
    if (m && typeof m.phase === "string") onPhase(m.phase, typeof m.progress === "number" ? m.progress : null);
  };
  try {
    return await invokeCommand<string>("step_convert", { path, job, onEvent: channel });
  } catch (err) {
    const text = typeof err === "string" ? err : err instanceof Error ? err.message : String(err);
    if (text === "stepNativeUnavailable") return null;
    throw text;
  } finally {
    channel.close();
  }
}

export function cancelStepJob(job: number): void {
  void invokeCommand("step_cancel", { job }).catch(() => {});
}

export function releaseStepGlb(path: string | null | undefined): void {
  if (!path) return;
  void invokeCommand("step_release", { path }).catch(() => {});
}

export async function statSize(path: string): Promise<number | null> {
  try {
    const list = await invokeCommand<{ size?: unknown }[]>("stat_files", { paths: [path] });
    const size = list?.[0]?.size;
    return typeof size === "number" && Number.isFinite(size) ? size : null;
  } catch {
    return null;
  }
}

// Meshes a STEP file in a worker of its own; rejects with an error code.
export function convertStepInWorker(bytes: Uint8Array, onWorker: (worker: Worker) => void): Promise<Uint8Array> {
  if (bytes.byteLength > STEP_WORKER_LIMIT) return Promise.reject("stepSizeLimit");
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./step.worker.ts", import.meta.url), { type: "module" });
    onWorker(worker);
    worker.onmessage = (e: MessageEvent<{ bytes?: Uint8Array; error?: string }>) => {
      worker.terminate();
      if (e.data?.bytes) resolve(e.data.bytes);
      else reject(e.data?.error || "stepInvalidFile");
    };
    worker.onerror = () => {
      worker.terminate();
      reject("stepInvalidFile");
    };
    const buffer =
      bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
    worker.postMessage(buffer, [buffer as ArrayBuffer]);
  });
}
