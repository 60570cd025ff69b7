import { readPackage } from "../../office/package/read";
import { PATCH_LIMITS } from "../../office/workbook/patcher";

// A workbook's large parts inflated apart from the workbook worker, under the package reader's checks. The
// platform's decoder hands its output over in pieces that stay on the heap until they are collected, as
// much again as the part itself; this worker's heap, pieces and all, goes when it ends, and the parts
// themselves are moved to the workbook worker.
self.onmessage = async (e: MessageEvent<{ bytes: Uint8Array; names: string[] }>) => {
  const post = (self as unknown as Worker).postMessage.bind(self);
  try {
    const pkg = readPackage(e.data.bytes, PATCH_LIMITS);
    const parts: Uint8Array[] = [];
    for (const name of e.data.names) parts.push(await pkg.readNative(name));
    post({ parts }, parts.map((p) => p.buffer as ArrayBuffer));
  } catch {
    // The workbook worker reads the parts itself and reports what it finds.
    post({ parts: null });
  }
};
