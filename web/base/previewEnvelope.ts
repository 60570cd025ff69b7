// The answer of the native image preview: "VSKP", a 32-bit little-endian page count, then a PNG file.

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

export interface DecodedPreview {
  blob: Blob;
  pages: number;
}

export function decodePreviewEnvelope(data: ArrayBuffer | Uint8Array): DecodedPreview {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length < 16) throw new Error("decode-failed");
  if (String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]) !== "VSKP") throw new Error("decode-failed");
  for (let i = 0; i < 8; i++) if (bytes[8 + i] !== PNG_SIGNATURE[i]) throw new Error("decode-failed");
  const pages = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(4, true);
  if (pages === 0) throw new Error("decode-failed");
  return { blob: new Blob([bytes.slice(8)], { type: "image/png" }), pages };
}
