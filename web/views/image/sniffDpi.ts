// The resolution a PNG or JPEG file declares, in dots per inch, or null. Only values a real scan or screen
// could have count: a file claiming 1 dpi or 100,000 dpi would otherwise shrink or blow up the fitted picture.
const MIN_DPI = 36;
const MAX_DPI = 2400;
const INCH_PER_METRE = 0.0254;

function plausible(dpi: number | null): number | null {
  if (dpi === null || !Number.isFinite(dpi) || dpi < MIN_DPI || dpi > MAX_DPI) return null;
  return dpi;
}

function pngDpi(b: Uint8Array, view: DataView): number | null {
  let at = 8;
  while (at + 12 <= b.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
    // pHYs must come before the pixels; one found later is ignored by decoders, so it is ignored here too.
    if (type === "IDAT" || type === "IEND") return null;
    if (type === "pHYs") {
      if (length < 9 || at + 17 > b.length) return null;
      const perUnit = view.getUint32(at + 8);
      return b[at + 16] === 1 ? perUnit * INCH_PER_METRE : null;
    }
    at += 12 + length;
  }
  return null;
}

function jfifDpi(b: Uint8Array, view: DataView): number | null {
  const unit = b[13];
  const density = view.getUint16(14);
  if (unit === 1) return density;
  if (unit === 2) return density * 2.54;
  return null;
}

export function sniffImageDpi(bytes: Uint8Array | ArrayBuffer): number | null {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b.length > 33 && b[0] === 137 && b[1] === 80 && b[2] === 78 && b[3] === 71) return plausible(pngDpi(b, view));
  if (b.length > 20 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff && b[3] === 0xe0 && String.fromCharCode(b[6], b[7], b[8], b[9]) === "JFIF") {
    return plausible(jfifDpi(b, view));
  }
  return null;
}
