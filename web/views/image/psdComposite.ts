import { initializeCanvas, readPsd } from "ag-psd";

export interface CompositePixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

// Reads only the composite image: layer pixels and the thumbnail are skipped, so a layered document costs
// what its flattened picture costs. Given OffscreenCanvas (in a worker), ag-psd draws into one and the
// caller encodes it there; without it the pixels come back as they are.
export function readPsdComposite(buffer: ArrayBuffer): { canvas: OffscreenCanvas } | { pixels: CompositePixels } {
  if (!hasCompositeSection(new Uint8Array(buffer))) throw new Error("no-composite");
  const offscreen = typeof OffscreenCanvas !== "undefined";
  if (offscreen) initializeCanvas((w, h) => new OffscreenCanvas(w, h) as unknown as HTMLCanvasElement);
  else initializeCanvas(noCanvas, (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }) as ImageData);
  const psd = readPsd(buffer, { skipLayerImageData: true, skipThumbnail: true, useImageData: !offscreen });
  if (offscreen && psd.canvas) return { canvas: psd.canvas as unknown as OffscreenCanvas };
  if (!offscreen && psd.imageData) {
    const { width, height, data } = psd.imageData;
    return { pixels: { width, height, data: data instanceof Uint8ClampedArray ? data : new Uint8ClampedArray(data.buffer, data.byteOffset, data.byteLength) } };
  }
  throw new Error("no-composite");
}

function noCanvas(): HTMLCanvasElement {
  throw new Error("no canvas outside a worker with OffscreenCanvas");
}

// A document saved without its composite ends after the layer section; ag-psd then reads past the end and
// fails like a damaged file would. The sections before it are walked here (PSD lengths are 4 bytes, PSB's
// layer section length 8), so that this case gets its own answer.
export function hasCompositeSection(b: Uint8Array): boolean {
  if (b.length < 26) return true;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const psb = view.getUint16(4) === 2;
  let at = 26;
  for (let section = 0; section < 3; section++) {
    const wide = psb && section === 2;
    if (at + (wide ? 8 : 4) > b.length) return true;
    const length = wide ? Number(view.getBigUint64(at)) : view.getUint32(at);
    at += (wide ? 8 : 4) + length;
  }
  return at < b.length;
}
