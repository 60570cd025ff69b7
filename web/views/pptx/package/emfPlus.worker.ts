import { emfPlusBitmapToPng, extractEmfPlusBitmap } from "./emfPlus";

// One metafile in, its PNG (or null) out.
self.onmessage = async (e: MessageEvent<Uint8Array>) => {
  try {
    const bitmap = extractEmfPlusBitmap(e.data);
    const png = bitmap ? await emfPlusBitmapToPng(bitmap) : null;
    (self as unknown as Worker).postMessage({ png }, png ? [png.buffer] : []);
  } catch (err) {
    (self as unknown as Worker).postMessage({ png: null, error: String(err) });
  }
};
