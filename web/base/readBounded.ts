// A local file's bytes through the asset scheme, refused once they pass a cap: the stream is read chunk by
// chunk and cancelled at the cap, so a file larger than a view takes is never held whole.
import { toAssetUrl } from "./assetUrl";
import { joinChunks } from "./bytes";

export interface ReadBoundedTexts {
  read: string;
  size: string;
}

export async function readBounded(path: string, maxBytes: number, signal: AbortSignal | undefined, texts: ReadBoundedTexts): Promise<Uint8Array> {
  let response: Response;
  try {
    response = await fetch(toAssetUrl(path), { signal });
  } catch {
    throw texts.read;
  }
  if (!response.ok || !response.body) throw texts.read;
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch {
        throw texts.read;
      }
      if (step.done) break;
      total += step.value.byteLength;
      if (total > maxBytes) throw texts.size;
      chunks.push(step.value);
    }
  } finally {
    void reader.cancel().catch(() => {});
    reader.releaseLock();
  }
  return joinChunks(chunks, total);
}
