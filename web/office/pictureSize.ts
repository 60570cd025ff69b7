// The size a picture's header declares, read before anything decodes it: a small file can declare a picture
// whose decoded bitmap would take gigabytes, so the Office views leave out pictures over 64 megapixels.

export const MAX_PICTURE_PIXELS = 64_000_000;

const be16 = (b: Uint8Array, o: number) => (b[o] << 8) | b[o + 1];
const be32 = (b: Uint8Array, o: number) => ((b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
const le16 = (b: Uint8Array, o: number) => b[o] | (b[o + 1] << 8);
const le24 = (b: Uint8Array, o: number) => b[o] | (b[o + 1] << 8) | (b[o + 2] << 16);
const le32 = (b: Uint8Array, o: number) => (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) | 0;

export interface PictureSize {
  width: number;
  height: number;
}
const size = (width: number, height: number): PictureSize => ({ width, height });

// Width and height from a PNG, JPEG, GIF, BMP or WebP header; null for other formats or a header too short
// to tell.
export function declaredSize(b: Uint8Array): PictureSize | null {
  if (b.length >= 24 && be32(b, 0) === 0x89504e47 && be32(b, 12) === 0x49484452) return size(be32(b, 16), be32(b, 20));
  if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return size(le16(b, 6), le16(b, 8));
  if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) return size(Math.abs(le32(b, 18)), Math.abs(le32(b, 22)));
  if (b.length >= 30 && be32(b, 0) === 0x52494646 && be32(b, 8) === 0x57454250) {
    const kind = be32(b, 12);
    if (kind === 0x56503820) return size(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff); // "VP8 "
    if (kind === 0x5650384c) {
      // "VP8L": 14-bit width and height minus one, packed after the signature byte.
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return size((bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1);
    }
    if (kind === 0x56503858) return size(le24(b, 24) + 1, le24(b, 27) + 1); // "VP8X"
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // Walk the JPEG segments to the first start-of-frame.
    let at = 2;
    while (at + 9 < b.length) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1];
      if (marker === 0xff) {
        at += 1;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return size(be16(b, at + 7), be16(b, at + 5));
      }
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
        at += 2;
        continue;
      }
      at += 2 + be16(b, at + 2);
    }
    return null;
  }
  return null;
}

export function declaredPixels(b: Uint8Array): number | null {
  const s = declaredSize(b);
  return s ? s.width * s.height : null;
}

export function isOversizedPicture(bytes: Uint8Array): boolean {
  const pixels = declaredPixels(bytes);
  return pixels !== null && pixels > MAX_PICTURE_PIXELS;
}

// The header of a picture held as a Blob (JPEG markers may sit after a large EXIF block: 256 KiB is read).
export async function isOversizedBlob(blob: Blob): Promise<boolean> {
  return isOversizedPicture(new Uint8Array(await blob.slice(0, 262_144).arrayBuffer()));
}
