// Images re-encoded through a canvas, and images as one-page PDFs (jsPDF, loaded on first use).

const SOURCE_TYPES: Record<string, string> = {
  svg: "image/svg+xml",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  bmp: "image/bmp",
  gif: "image/gif",
  webp: "image/webp",
  ico: "image/x-icon",
};

const TARGET_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" };

// PDF viewers refuse pages longer than 200 inches.
export const MAX_PAGE_POINTS = 14_400;

function loadImage(bytes: Uint8Array, type: string): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve(img);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject("图片解码失败");
    };
    img.src = url;
  });
}

export async function transcodeImage(bytes: Uint8Array, sourceExt: string, targetExt: string, quality = 0.92): Promise<Uint8Array> {
  const img = await loadImage(bytes, SOURCE_TYPES[sourceExt.toLowerCase()] ?? "image/png");
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, img.naturalWidth);
  canvas.height = Math.max(1, img.naturalHeight);
  // Kept in memory: it is only drawn once and read back, which an accelerated canvas does slowly.
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw "无法创建 canvas 上下文";
  const type = TARGET_TYPES[targetExt.toLowerCase()] ?? "image/png";
  if (type === "image/jpeg") {
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  ctx.drawImage(img, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));
  if (!blob) throw "toBlob 失败";
  // An encoder that cannot write the type answers PNG instead; those bytes must not go out under the
  // target's name.
  if (blob.type !== type) throw `toBlob 失败：不支持 ${type}`;
  return new Uint8Array(await blob.arrayBuffer());
}

function readU32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
}

// The size a PNG or JPEG declares, read from its header; null when the header is not there.
export function imageSize(bytes: Uint8Array, kind: "png" | "jpeg"): { width: number; height: number } | null {
  if (kind === "png") {
    if (bytes.length < 24 || bytes[0] !== 0x89 || bytes[1] !== 0x50 || String.fromCharCode(...bytes.subarray(12, 16)) !== "IHDR") return null;
    return { width: readU32(bytes, 16), height: readU32(bytes, 20) };
  }
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let p = 2;
  while (p + 9 < bytes.length) {
    if (bytes[p] !== 0xff) return null;
    const marker = bytes[p + 1];
    if (marker === 0xff) {
      p++;
      continue;
    }
    const length = (bytes[p + 2] << 8) | bytes[p + 3];
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: (bytes[p + 5] << 8) | bytes[p + 6], width: (bytes[p + 7] << 8) | bytes[p + 8] };
    }
    if (length < 2) return null;
    p += 2 + length;
  }
  return null;
}

// One page exactly the image's size in points, the image over all of it; a page longer than viewers accept
// is scaled down whole.
export async function imageToPdf(bytes: Uint8Array, ext: string): Promise<Uint8Array> {
  const lower = ext.toLowerCase();
  const jpeg = lower === "jpg" || lower === "jpeg";
  const data = jpeg || lower === "png" ? bytes : await transcodeImage(bytes, lower, "png");
  const size = imageSize(data, jpeg ? "jpeg" : "png");
  if (!size) throw "读图失败";
  const width = Math.max(1, size.width);
  const height = Math.max(1, size.height);
  const scale = Math.min(1, MAX_PAGE_POINTS / Math.max(width, height));
  const w = width * scale;
  const h = height * scale;
  const { jsPDF } = await import("jspdf");
  const pdf = new jsPDF({ orientation: w >= h ? "landscape" : "portrait", unit: "pt", format: [w, h], compress: true });
  pdf.addImage(data, jpeg ? "JPEG" : "PNG", 0, 0, w, h);
  return new Uint8Array(pdf.output("arraybuffer"));
}
