import { joinChunks } from "../../base/bytes";
// Reading a drawing for the view: a streamed read refused as soon as it passes the size cap, the header
// check that runs before any worker starts, and the keys the view shows for a failure.

export const CAD_MAX_BYTES = 67_108_864;
export const CAD_LOAD_TIMEOUT_MS = 120_000;

export const CAD_FAILURE_KEYS = ["cadSizeLimit", "cadInvalidFile", "cadReadFailed", "cadTimeout", "cadWebglFailed", "cadEmpty"] as const;

export class CadFailure extends Error {}

// The key the error panel shows: one of the six, anything else as an invalid file.
export function failureKey(message: string): string {
  return (CAD_FAILURE_KEYS as readonly string[]).includes(message) ? message : "cadInvalidFile";
}

export function isDwgPath(path: string): boolean {
  return path.toLowerCase().endsWith(".dwg");
}

export async function readCapped(url: string, signal?: AbortSignal, cap = CAD_MAX_BYTES): Promise<Uint8Array> {
  const response = await fetch(url, { signal });
  if (!response.ok || !response.body) throw new CadFailure("cadReadFailed");
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > cap) throw new CadFailure("cadSizeLimit");
      chunks.push(value);
    }
  } finally {
    reader.cancel().catch(() => {});
    reader.releaseLock();
  }
  return joinChunks(chunks, total);
}

export function checkDrawing(bytes: Uint8Array, dwg: boolean, cap = CAD_MAX_BYTES): void {
  if (bytes.length === 0 || bytes.length > cap) throw new CadFailure("cadSizeLimit");
  if (!dwg) return;
  const head = String.fromCharCode(...bytes.subarray(0, 4));
  if (bytes.length < 32 || head !== "AC10") throw new CadFailure("cadInvalidFile");
}
