import type { Operation, OperationInput } from "./operations";

// One worker per conversion, ended on its answer or failure; input bytes are transferred, so the caller
// hands over a buffer it no longer needs.
export function convertInWorker<K extends Operation>(op: K, input: OperationInput<K>): Promise<string | Uint8Array> {
  if (typeof Worker !== "function") return import("./operations").then((m) => m.runOperation(op, input));
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./convert.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<{ result?: string | Uint8Array; error?: string }>) => {
      worker.terminate();
      if (e.data.error !== undefined) reject(e.data.error);
      else resolve(e.data.result as string | Uint8Array);
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(e.message || "conversion failed");
    };
    if (input instanceof Uint8Array) worker.postMessage({ op, input }, [input.buffer]);
    else worker.postMessage({ op, input });
  });
}

export async function convertToText<K extends Operation>(op: K, input: OperationInput<K>): Promise<string> {
  return String(await convertInWorker(op, input));
}

export async function convertToBytes<K extends Operation>(op: K, input: OperationInput<K>): Promise<Uint8Array> {
  const out = await convertInWorker(op, input);
  if (!(out instanceof Uint8Array)) throw "conversion gave no bytes";
  return out;
}

export { docxPage } from "./docxPage";
export { isTabularJson } from "./tabularJson";
