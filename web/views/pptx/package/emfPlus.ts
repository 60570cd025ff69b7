// EMF pictures that only wrap one EMF+ bitmap (what some writers put in place of a PNG) become PNG pictures.
// The record walks are bounded and every size is checked before it is read: the bytes come from the file.

export interface EmfBitmap {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
}

const MAX_EMF_RECORDS = 200_000;
const MAX_EMFPLUS_RECORDS = 500_000;
const MAX_SIDE = 8192;
const EMR_COMMENT = 70;
const EMFPLUS_ID = 0x2b464d45;
const OBJECT = 0x4008;
const DRAW_IMAGE = 0x401a;
const DRAW_IMAGE_POINTS = 0x401b;

const FORMATS: Record<number, { bpp: number; alpha: "none" | "straight" | "premultiplied" }> = {
  0x21808: { bpp: 3, alpha: "none" },
  0x22009: { bpp: 4, alpha: "none" },
  0x26200a: { bpp: 4, alpha: "straight" },
  0xe200b: { bpp: 4, alpha: "premultiplied" },
};

function parseImage(v: DataView, at: number, size: number): EmfBitmap | null {
  if (size < 28) return null;
  if (v.getUint32(at + 4, true) !== 1) return null;
  const width = v.getInt32(at + 8, true);
  const height = v.getInt32(at + 12, true);
  const stride = v.getInt32(at + 16, true);
  const format = FORMATS[v.getUint32(at + 20, true)];
  if (v.getUint32(at + 24, true) !== 0 || !format) return null;
  if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return null;
  const rowBytes = Math.abs(stride);
  if (rowBytes < width * format.bpp) return null;
  const pixels = at + 28;
  const available = size - 28;
  if ((height - 1) * rowBytes + width * format.bpp > available) return null;
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = pixels + (stride >= 0 ? y : height - 1 - y) * rowBytes;
    for (let x = 0; x < width; x++) {
      const p = row + x * format.bpp;
      const o = (y * width + x) * 4;
      let b = v.getUint8(p);
      let g = v.getUint8(p + 1);
      let r = v.getUint8(p + 2);
      const a = format.alpha === "none" ? 255 : v.getUint8(p + 3);
      if (format.alpha === "premultiplied" && a > 0 && a < 255) {
        r = Math.min(255, Math.round((r * 255) / a));
        g = Math.min(255, Math.round((g * 255) / a));
        b = Math.min(255, Math.round((b * 255) / a));
      }
      rgba[o] = r;
      rgba[o + 1] = g;
      rgba[o + 2] = b;
      rgba[o + 3] = a;
    }
  }
  return { width, height, rgba };
}

// The one bitmap an EMF draws once through EMF+, or null for anything else.
export function extractEmfPlusBitmap(bytes: Uint8Array): EmfBitmap | null {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const bitmaps = new Map<number, EmfBitmap>();
  const drawn: number[] = [];
  let off = 0;
  for (let n = 0; off + 8 <= bytes.length && n < MAX_EMF_RECORDS; n++) {
    const type = v.getUint32(off, true);
    const size = v.getUint32(off + 4, true);
    if (size < 8 || size > bytes.length - off) return null;
    if (type === EMR_COMMENT && size >= 16) {
      const dataSize = v.getUint32(off + 8, true);
      if (v.getUint32(off + 12, true) === EMFPLUS_ID && dataSize >= 4 && dataSize <= size - 12) {
        const end = off + 16 + dataSize - 4;
        let p = off + 16;
        for (let m = 0; p + 12 <= end && m < MAX_EMFPLUS_RECORDS; m++) {
          const ptype = v.getUint16(p, true);
          const flags = v.getUint16(p + 2, true);
          const psize = v.getUint32(p + 4, true);
          const pdata = v.getUint32(p + 8, true);
          if (psize < 12 || psize > end - p || pdata > psize - 12) return null;
          if (ptype === OBJECT && ((flags >> 8) & 0x7f) === 5) {
            if (flags & 0x8000) return null;
            const bitmap = parseImage(v, p + 12, pdata);
            if (bitmap) bitmaps.set(flags & 0xff, bitmap);
          } else if (ptype === DRAW_IMAGE || ptype === DRAW_IMAGE_POINTS) {
            drawn.push(flags & 0xff);
          }
          p += psize;
        }
      }
    }
    off += size;
  }
  if (bitmaps.size !== 1 || drawn.length !== 1) return null;
  return bitmaps.get(drawn[0]) ?? null;
}

type CanvasLike = { getContext(kind: "2d"): any; convertToBlob?: (o: { type: string }) => Promise<Blob>; toBlob?: (cb: (b: Blob | null) => void, type: string) => void };

// PNG bytes of a bitmap, or null for an invisible one or without a canvas to draw on.
export async function emfPlusBitmapToPng(bitmap: EmfBitmap): Promise<Uint8Array | null> {
  let visible = false;
  for (let i = 3; i < bitmap.rgba.length; i += 4) if (bitmap.rgba[i] > 0) (visible = true), (i = bitmap.rgba.length);
  if (!visible) return null;
  let canvas: CanvasLike | null = null;
  if (typeof OffscreenCanvas !== "undefined") canvas = new OffscreenCanvas(bitmap.width, bitmap.height) as unknown as CanvasLike;
  else if (typeof document !== "undefined") {
    const c = document.createElement("canvas");
    c.width = bitmap.width;
    c.height = bitmap.height;
    canvas = c as unknown as CanvasLike;
  }
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx || typeof ImageData === "undefined") return null;
  ctx.putImageData(new ImageData(bitmap.rgba as Uint8ClampedArray<ArrayBuffer>, bitmap.width, bitmap.height), 0, 0);
  const blob = canvas.convertToBlob
    ? await canvas.convertToBlob({ type: "image/png" })
    : await new Promise<Blob | null>((resolve) => canvas!.toBlob!((b) => resolve(b), "image/png"));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

export type MetafileConverter = (bytes: Uint8Array, kind: "emf" | "wmf") => Promise<Uint8Array | null>;

// The conversion runs in a worker on an OffscreenCanvas so a large bitmap never stalls the page; without
// workers it runs here.
export const defaultMetafileConverter: MetafileConverter = async (bytes, kind) => {
  if (kind !== "emf") return null;
  if (typeof Worker !== "undefined" && typeof OffscreenCanvas !== "undefined") {
    try {
      return await convertInWorker(bytes);
    } catch {
      // fall through to the page's own canvas
    }
  }
  const bitmap = extractEmfPlusBitmap(bytes);
  return bitmap ? emfPlusBitmapToPng(bitmap) : null;
};

function convertInWorker(bytes: Uint8Array): Promise<Uint8Array | null> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./emfPlus.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<{ png: Uint8Array | null; error?: string }>) => {
      worker.terminate();
      if (e.data.error) reject(new Error(e.data.error));
      else resolve(e.data.png);
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(new Error(e.message || "emf worker failed"));
    };
    const copy = bytes.slice();
    worker.postMessage(copy, [copy.buffer]);
  });
}
