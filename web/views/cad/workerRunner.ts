// Every worker call of the CAD view runs in a fresh worker that ends with its first answer, its error or its
// time-out, so a late answer never reaches a newer request.

export const WORKER_TIMEOUT_MS = 300_000;

export interface WorkerLike {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export function runWorker<T>(create: () => WorkerLike, message: unknown, transfer: Transferable[] = [], timeoutMs = WORKER_TIMEOUT_MS, signal?: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const worker = create();
    let settled = false;
    const finish = (fn: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      worker.terminate();
      fn();
    };
    const timer = setTimeout(() => finish(() => reject(new Error("cadTimeout"))), timeoutMs);
    const onAbort = () => finish(() => reject(new Error("cadAborted")));
    signal?.addEventListener("abort", onAbort);
    worker.onmessage = (event) => {
      const data = event.data as { error?: unknown };
      finish(() => (data && typeof data === "object" && "error" in data ? reject(new Error(String(data.error))) : resolve(event.data as T)));
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      finish(() => reject(new Error(event.message || "worker failed")));
    };
    worker.postMessage(message, transfer);
  });
}
