// Canvas helpers of the image editor and the text recognition, kept free of React.

export function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = "async";
    // Pictures from the asset scheme are drawn into canvases that are read back.
    img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image-decode-failed"));
    img.src = url;
  });
}

// Every canvas here is read back in the end (encoded for a save or the display, or scaled for recognition),
// so it is kept in memory: an accelerated one made a 24-megapixel rotation and its JPEG take about twice as
// long, the drawing deferred to a slow read-back in the encode.
function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  // A canvas too large for the engine answers no context: the same case as an image too large to edit.
  if (!ctx) throw new Error("image-too-large");
  return ctx;
}

export function newCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function canvasFromImage(img: HTMLImageElement): HTMLCanvasElement {
  const canvas = newCanvas(img.naturalWidth, img.naturalHeight);
  context2d(canvas).drawImage(img, 0, 0);
  return canvas;
}

// WebKit draws nothing of a picture whose decoding is still under way (a 24-megapixel JPEG drawn while its
// decode() was pending gave a fully clear canvas): a first canvas that is clear at every sampled point is
// taken as not drawn. A picture that really is clear there is only drawn a second time.
export function looksUndrawn(canvas: HTMLCanvasElement): boolean {
  const ctx = context2d(canvas);
  for (const fy of [0.25, 0.5, 0.75]) {
    for (const fx of [0.25, 0.5, 0.75]) {
      const x = Math.min(canvas.width - 1, Math.floor(canvas.width * fx));
      const y = Math.min(canvas.height - 1, Math.floor(canvas.height * fy));
      if (ctx.getImageData(x, y, 1, 1).data[3] !== 0) return false;
    }
  }
  return true;
}

export function scaleCanvas(canvas: HTMLCanvasElement, factor: number): HTMLCanvasElement {
  if (factor === 1) return canvas;
  const out = newCanvas(Math.max(1, Math.round(canvas.width * factor)), Math.max(1, Math.round(canvas.height * factor)));
  const ctx = context2d(out);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(canvas, 0, 0, out.width, out.height);
  return out;
}

export function rotateCanvas(canvas: HTMLCanvasElement, direction: "left" | "right"): HTMLCanvasElement {
  const out = newCanvas(canvas.height, canvas.width);
  const ctx = context2d(out);
  // A quarter turn moves whole pixels onto whole pixels: no filtering changes one, and skipping it is quicker.
  ctx.imageSmoothingEnabled = false;
  // The turned picture covers the whole new canvas, so its pixels are copied rather than blended over the
  // empty ones: the same result, about a quarter less work for 24 megapixels on the software canvas.
  ctx.globalCompositeOperation = "copy";
  ctx.translate(out.width / 2, out.height / 2);
  ctx.rotate(((direction === "left" ? -1 : 1) * Math.PI) / 2);
  ctx.drawImage(canvas, -canvas.width / 2, -canvas.height / 2);
  return out;
}

export function canvasBlob(canvas: HTMLCanvasElement, type: string): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("image-encode-failed"))), type, type === "image/jpeg" ? JPEG_QUALITY : undefined);
  });
}

export const JPEG_QUALITY = 0.92;

export async function encodeCanvasBytes(canvas: HTMLCanvasElement, type: string): Promise<Uint8Array> {
  return new Uint8Array(await (await canvasBlob(canvas, type)).arrayBuffer());
}

export function bytesBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export async function encodeCanvasBase64(canvas: HTMLCanvasElement, type: string): Promise<string> {
  return bytesBase64(await encodeCanvasBytes(canvas, type));
}

export const TEXT_PALETTE = ["#e5484d", "#f5c518", "#ffffff", "#111111", "#2f6feb"] as const;
export type TextSize = "s" | "m" | "l";
const SIZE_FACTOR: Record<TextSize, number> = { s: 0.03, m: 0.05, l: 0.08 };
export const TEXT_FONT_FAMILY = `-apple-system, "PingFang SC", "Microsoft YaHei", "Segoe UI", sans-serif`;

export function textPixelSize(width: number, height: number, size: TextSize): number {
  return Math.max(12, Math.round(Math.min(width, height) * SIZE_FACTOR[size]));
}

export function drawTextOnCanvas(canvas: HTMLCanvasElement, text: string, fx: number, fy: number, size: TextSize, color: string): HTMLCanvasElement {
  const out = newCanvas(canvas.width, canvas.height);
  const ctx = context2d(out);
  ctx.drawImage(canvas, 0, 0);
  const px = textPixelSize(canvas.width, canvas.height, size);
  ctx.font = `600 ${px}px ${TEXT_FONT_FAMILY}`;
  ctx.textBaseline = "top";
  ctx.lineJoin = "round";
  ctx.lineWidth = Math.max(2, px / 8);
  ctx.strokeStyle = color === "#ffffff" || color === "#f5c518" ? "rgba(0,0,0,.75)" : "rgba(255,255,255,.85)";
  ctx.fillStyle = color;
  text.split(/\r?\n/).forEach((line, i) => {
    const x = fx * canvas.width;
    const y = fy * canvas.height + i * 1.25 * px;
    ctx.strokeText(line, x, y);
    ctx.fillText(line, x, y);
  });
  return out;
}
