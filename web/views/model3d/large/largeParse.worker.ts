// One large STL, OBJ or PLY file per worker, parsed while it streams. In: {url, size, format}. Out:
// {progress} once per whole percent, then {result} (its arrays transferred) or {error}.
import { READ_FAILED } from "./growable";
import { parserFor } from "./parsers";
import { readRanges } from "./readRanges";

self.onmessage = async (event: MessageEvent<{ url: string; size: number; format: string }>) => {
  const { url, size, format } = event.data;
  const post = (message: unknown, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(message, transfer);
  try {
    const parser = parserFor(format, size);
    let received = 0;
    let percent = -1;
    await readRanges(
      url,
      size,
      (chunk) => {
        received += chunk.byteLength;
        if (received > size) throw READ_FAILED;
        parser.push(chunk);
      },
      (fraction) => {
        const p = Math.floor(fraction * 100);
        if (p !== percent) {
          percent = p;
          post({ progress: fraction });
        }
      },
    );
    if (received !== size) throw READ_FAILED;
    const result = parser.finish();
    const transfer: Transferable[] = [];
    for (const part of result.parts) {
      transfer.push(part.positions.buffer as ArrayBuffer);
      if (part.index) transfer.push(part.index.buffer as ArrayBuffer);
      if (part.colors) transfer.push(part.colors.buffer as ArrayBuffer);
    }
    post({ result }, transfer);
  } catch (err) {
    post({ error: typeof err === "string" ? err : err instanceof Error ? err.message : String(err) });
  }
};
