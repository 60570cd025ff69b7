// A local file read through the asset scheme in ranges, four at a time, delivered in file order. WebKit
// keeps an answer's body as a list of the small pieces it arrived in and copies that list on every piece
// it adds, so one answer of n pieces costs n² in the web process: a 24 MB file asked whole took seconds,
// and the same file in ranges of a megabyte a fraction of one.
import { READ_FAILED } from "./growable";

export const RANGE_CHUNK_BYTES = 1_024_000;
export const RANGES_IN_FLIGHT = 4;

async function fetchRange(url: string, first: number, last: number, signal?: AbortSignal): Promise<Response> {
  try {
    return await fetch(url, { headers: { Range: `bytes=${first}-${last}` }, signal });
  } catch {
    throw READ_FAILED;
  }
}

async function bodyOf(response: Response): Promise<Uint8Array> {
  try {
    return new Uint8Array(await response.arrayBuffer());
  } catch {
    throw READ_FAILED;
  }
}

async function rangeBytes(response: Response, want: number): Promise<Uint8Array> {
  if (response.status !== 206) throw READ_FAILED;
  const bytes = await bodyOf(response);
  if (bytes.byteLength !== want) throw READ_FAILED;
  return bytes;
}

export async function readRanges(
  url: string,
  size: number,
  onChunk: (chunk: Uint8Array) => void,
  onProgress: (fraction: number) => void,
  signal?: AbortSignal,
): Promise<void> {
  const firstLast = Math.min(RANGE_CHUNK_BYTES, size) - 1;
  const first = await fetchRange(url, 0, firstLast, signal);
  if (first.status === 200) {
    // The whole file in one answer: no further request.
    const whole = await bodyOf(first);
    if (whole.byteLength !== size) throw READ_FAILED;
    onChunk(whole);
    onProgress(1);
    return;
  }
  const stored = new Map<number, Uint8Array>();
  stored.set(0, await rangeBytes(first, firstLast + 1));
  let nextOffset = firstLast + 1;
  let delivered = 0;
  const deliver = () => {
    for (let chunk = stored.get(delivered); chunk; chunk = stored.get(delivered)) {
      stored.delete(delivered);
      onChunk(chunk);
      delivered += chunk.byteLength;
      onProgress(Math.min(1, delivered / size));
    }
  };
  deliver();
  // The first failure, a read's or the receiver's (a parser refusing the content), is the one reported.
  let failure: unknown = null;
  const loop = async () => {
    while (failure === null && nextOffset < size) {
      const at = nextOffset;
      nextOffset += RANGE_CHUNK_BYTES;
      const last = Math.min(at + RANGE_CHUNK_BYTES, size) - 1;
      try {
        stored.set(at, await rangeBytes(await fetchRange(url, at, last, signal), last - at + 1));
        deliver();
      } catch (err) {
        failure ??= err;
        return;
      }
    }
  };
  await Promise.all(Array.from({ length: RANGES_IN_FLIGHT }, loop));
  if (failure !== null) throw failure;
  if (delivered !== size) throw READ_FAILED;
}

// The whole file in one buffer, read in ranges as above.
export async function readWhole(url: string, size: number, onProgress: (fraction: number) => void = () => {}, signal?: AbortSignal): Promise<Uint8Array<ArrayBuffer>> {
  const buffer = new Uint8Array(size);
  let at = 0;
  await readRanges(
    url,
    size,
    (chunk) => {
      if (at + chunk.byteLength > size) throw READ_FAILED;
      buffer.set(chunk, at);
      at += chunk.byteLength;
    },
    onProgress,
    signal,
  );
  return buffer;
}
