// One worker per export, ended on its answer or failure.
export function markdownToDocxInWorker(markdown: string): Promise<Uint8Array> {
  if (typeof Worker !== "function") return import("./markdownToDocx").then((m) => m.markdownToDocx(markdown));
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./docx.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<{ bytes?: Uint8Array; error?: string }>) => {
      worker.terminate();
      if (e.data.bytes) resolve(e.data.bytes);
      else reject(e.data.error ?? "docx export failed");
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(e.message || "docx export failed");
    };
    worker.postMessage({ markdown });
  });
}
