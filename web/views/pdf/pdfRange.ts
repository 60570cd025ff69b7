// The ranged source: pdf.js reads a local PDF through its asset URL in 512 KiB pieces, on demand, so the
// whole file is never held. Every answer is checked against what was asked before pdf.js sees it.
import { pdfjs, type RangedPdfParams } from "./pdfjs";

export const PDF_RANGE_CHUNK = 524_288;

const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+)$/;

function cancelledError(signal: AbortSignal): Error {
  return signal.reason instanceof Error ? signal.reason : new DOMException("PDF range request cancelled", "AbortError");
}

// Bytes [start, end) of the file at `url`, with the file's total length.
export async function fetchPdfRange(
  url: string,
  start: number,
  end: number,
  signal: AbortSignal,
  expectedTotal?: number,
): Promise<{ bytes: Uint8Array; total: number }> {
  if (signal.aborted) throw cancelledError(signal);
  const response = await fetch(url, { headers: { Range: `bytes=${start}-${end - 1}` }, cache: "no-store", signal });
  const match = response.status === 206 ? CONTENT_RANGE.exec(response.headers.get("Content-Range") ?? "") : null;
  if (!match) {
    // The body is not wanted; leaving it unread would keep the connection busy.
    void response.body?.cancel().catch(() => {});
    throw new Error("PDF range response unavailable");
  }
  const first = Number(match[1]);
  const last = Number(match[2]);
  const total = Number(match[3]);
  if (
    !Number.isSafeInteger(total) ||
    total <= 0 ||
    first !== start ||
    last !== Math.min(end, total) - 1 ||
    (expectedTotal !== undefined && total !== expectedTotal)
  ) {
    void response.body?.cancel().catch(() => {});
    throw new Error("PDF range response mismatch");
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (signal.aborted) throw cancelledError(signal);
  if (bytes.length !== last - first + 1) throw new Error("PDF range response truncated");
  return { bytes, total };
}

// pdf.js's source parameters for a ranged read of `url`. `onError` hears the first failure of a range that
// pdf.js asked for while the load was still wanted; the transport has then already aborted itself.
export async function createRangedPdfSource(
  url: string,
  signal: AbortSignal,
  onError: (error: Error) => void,
): Promise<RangedPdfParams> {
  const own = new AbortController();
  const follow = () => own.abort(signal.reason);
  if (signal.aborted) own.abort(signal.reason);
  else signal.addEventListener("abort", follow, { once: true });
  const unlink = () => signal.removeEventListener("abort", follow);

  let head: { bytes: Uint8Array; total: number };
  try {
    head = await fetchPdfRange(url, 0, PDF_RANGE_CHUNK, own.signal);
  } catch (error) {
    own.abort();
    unlink();
    throw error;
  }
  const total = head.total;

  class RangedTransport extends pdfjs.PDFDataRangeTransport {
    // One range at a time, in the order pdf.js asked: the file is read by one request after another.
    #pump: Promise<void> = Promise.resolve();
    #failed = false;

    override requestDataRange(begin: number, end: number): void {
      this.#pump = this.#pump.then(() => this.#serve(begin, end));
    }

    async #serve(begin: number, end: number): Promise<void> {
      if (this.#failed || own.signal.aborted) return;
      try {
        if (!Number.isSafeInteger(begin) || !Number.isSafeInteger(end) || begin < 0 || end <= begin || end > total) {
          throw new Error("PDF range request invalid");
        }
        const pieces: Uint8Array[] = [];
        for (let at = begin; at < end; at += PDF_RANGE_CHUNK) {
          const piece = await fetchPdfRange(url, at, Math.min(end, at + PDF_RANGE_CHUNK), own.signal, total);
          pieces.push(piece.bytes);
        }
        if (own.signal.aborted) return;
        const chunk = pieces.length === 1 ? pieces[0] : concat(pieces, end - begin);
        this.onDataRange(begin, chunk);
      } catch (error) {
        if (own.signal.aborted || this.#failed) return;
        this.#failed = true;
        this.abort();
        onError(error instanceof Error ? error : new Error(String(error)));
      }
    }

    override abort(): void {
      own.abort();
      unlink();
    }
  }

  const range = new RangedTransport(total, head.bytes, true);
  return { range, rangeChunkSize: PDF_RANGE_CHUNK, disableStream: true, disableAutoFetch: true };
}

function concat(pieces: Uint8Array[], length: number): Uint8Array {
  const out = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}
