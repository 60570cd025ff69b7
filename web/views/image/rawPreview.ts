// The camera RAW view shows the largest JPEG a RAW file embeds. Nothing here decodes pixels: it only finds
// where complete JPEG streams begin and end. No DOM, so the scan runs in a worker.

export interface JpegStream {
  end: number;
  frameMarker: number;
  width: number;
  height: number;
}

export interface ByteRange {
  start: number;
  end: number;
}

// Walks the JPEG stream that starts at `start` (FF D8 FF) to its end marker; null when it is cut short or
// broken.
export function scanJpegStream(b: Uint8Array, start: number): JpegStream | null {
  let p = start + 2;
  let frameMarker = 0;
  let width = 0;
  let height = 0;
  const n = b.length;
  while (p < n) {
    if (b[p] !== 0xff) {
      p++;
      continue;
    }
    while (p < n && b[p] === 0xff) p++;
    if (p >= n) return null;
    const m = b[p++];
    if (m === 0xd9) return { end: p, frameMarker, width, height };
    if (m === 0x01 || (m >= 0xd0 && m <= 0xd7)) continue;
    if (p + 2 > n) return null;
    const length = (b[p] << 8) | b[p + 1];
    if (length < 2) return null;
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc && p + 7 <= n) {
      frameMarker = m;
      height = (b[p + 3] << 8) | b[p + 4];
      width = (b[p + 5] << 8) | b[p + 6];
    }
    p += length;
    if (m === 0xda) {
      while (p < n - 1) {
        if (b[p] !== 0xff) {
          p++;
          continue;
        }
        const next = b[p + 1];
        if (next === 0x00 || (next >= 0xd0 && next <= 0xd7)) p += 2;
        else if (next === 0xff) p += 1;
        else break;
      }
      if (p >= n - 1) return null;
    }
  }
  return null;
}

// Baseline, extended sequential and progressive JPEG are what the web view decodes; lossless (SOF3) and
// arithmetic-coded previews are passed over.
const SHOWABLE = new Set([0xc0, 0xc1, 0xc2]);

export function largestRawPreview(b: Uint8Array): ByteRange | null {
  let best: ByteRange | null = null;
  let n = 0;
  while (n + 2 < b.length) {
    if (b[n] === 0xff && b[n + 1] === 0xd8 && b[n + 2] === 0xff) {
      const stream = scanJpegStream(b, n);
      if (stream) {
        if (SHOWABLE.has(stream.frameMarker) && stream.end - n > (best ? best.end - best.start : 0)) best = { start: n, end: stream.end };
        n = stream.end;
        continue;
      }
    }
    n++;
  }
  return best;
}
