export type PreviewJob = { kind: "raw" | "psd"; buffer: ArrayBuffer };

export type PreviewAnswer =
  | { kind: "blob"; blob: Blob; detail: string }
  | { kind: "pixels"; width: number; height: number; data: Uint8ClampedArray }
  | { kind: "error"; message: string };

// One worker per job: a view asks once per file, and ending the worker frees whatever the job held.
export function runPreviewJob(kind: PreviewJob["kind"], bytes: Uint8Array): { answer: Promise<PreviewAnswer>; cancel: () => void } {
  const worker = new Worker(new URL("./previews.worker.ts", import.meta.url), { type: "module" });
  const buffer = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
  const answer = new Promise<PreviewAnswer>((resolve) => {
    worker.onmessage = (e: MessageEvent<PreviewAnswer>) => {
      resolve(e.data);
      worker.terminate();
    };
    worker.onerror = (e) => {
      resolve({ kind: "error", message: e.message || "worker-failed" });
      worker.terminate();
    };
  });
  worker.postMessage({ kind, buffer } satisfies PreviewJob, [buffer]);
  return { answer, cancel: () => worker.terminate() };
}
