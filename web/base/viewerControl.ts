import { cssColorVar } from "./colors";

export type ViewerCommand =
  | { kind: "fit" }
  | { kind: "orbit"; dx?: number; dy?: number }
  | { kind: "pan"; dx?: number; dy?: number }
  | { kind: "zoom"; factor: number };

// The handle a canvas view offers while it is shown; the registry reads only `path` and `capture`.
export interface ViewerControl {
  path: string;
  capture: () => Promise<string> | string;
  inspect?: () => unknown;
  act?: (command: ViewerCommand) => unknown;
}

let active: ViewerControl | null = null;

export function registerViewerControl(control: ViewerControl): () => void {
  active = control;
  return () => {
    if (active === control) active = null;
  };
}

export function activeViewerControl(path?: string): ViewerControl | null {
  if (!active) return null;
  if (path !== undefined && active.path !== path) return null;
  return active;
}

const MAX_CAPTURE_WIDTH = 1440;

export function captureCanvas(canvas: HTMLCanvasElement, background = "#f3f2ee"): string {
  if (!canvas.width || !canvas.height) throw new Error("Viewer has no rendered canvas");
  const scale = Math.min(1, MAX_CAPTURE_WIDTH / canvas.width);
  const out = document.createElement("canvas");
  out.width = Math.max(1, Math.round(canvas.width * scale));
  out.height = Math.max(1, Math.round(canvas.height * scale));
  const ctx = out.getContext("2d");
  if (!ctx) throw new Error("Cannot capture canvas");
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(canvas, 0, 0, out.width, out.height);
  return out.toDataURL("image/png");
}

function hasVisibleText(el: Element): boolean {
  return (el.textContent ?? "").trim() !== "";
}

export async function captureElement(element: HTMLElement): Promise<string> {
  const images = element.querySelectorAll("img");
  if (images.length === 1 && !hasVisibleText(element)) {
    const img = images[0];
    if (!img.complete || !img.naturalWidth) throw new Error("Image is still loading or failed");
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Cannot capture image");
    ctx.drawImage(img, 0, 0);
    return captureCanvas(canvas);
  }
  const { default: html2canvas } = await import("html2canvas");
  const width = Math.max(1, element.getBoundingClientRect().width);
  const canvas = await html2canvas(element, {
    scale: Math.min(1, MAX_CAPTURE_WIDTH / width),
    backgroundColor: cssColorVar("--bg", "#ffffff", element.ownerDocument),
    useCORS: true,
    allowTaint: true,
    logging: false,
    onclone: (doc, clone) => flattenModernColors(doc, clone),
  });
  return canvas.toDataURL("image/png");
}

const COLOR_PROPS = [
  "color",
  "background-color",
  "background-image",
  "border-top-color",
  "border-right-color",
  "border-bottom-color",
  "border-left-color",
  "outline-color",
  "box-shadow",
  "text-shadow",
  "text-decoration-color",
];
const MODERN = /color\(|oklch\(|oklab\(|lab\(|lch\(/;
const MODERN_FN = /(?:color-mix|color|oklch|oklab|lab|lch)\((?:[^()]|\([^()]*\))*\)/g;

export function flattenModernColors(doc: Document, root?: Element): void {
  const elements: Element[] = root ? [root, ...root.querySelectorAll("*")] : [...doc.querySelectorAll("*")];
  const cache = new Map<string, string>();
  const probe = doc.createElement("canvas");
  probe.width = probe.height = 1;
  const ctx = probe.getContext("2d", { willReadFrequently: true });
  const toRgba = (color: string): string => {
    const hit = cache.get(color);
    if (hit !== undefined) return hit;
    let out = color;
    if (ctx) {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = "#000";
      ctx.fillStyle = color;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      out = `rgba(${r},${g},${b},${+(a / 255).toFixed(3)})`;
    }
    cache.set(color, out);
    return out;
  };
  const view = doc.defaultView ?? window;
  for (const el of elements) {
    const style = view.getComputedStyle(el);
    for (const prop of COLOR_PROPS) {
      const value = style.getPropertyValue(prop);
      if (!value || !MODERN.test(value)) continue;
      (el as HTMLElement).style?.setProperty(prop, value.replace(MODERN_FN, toRgba), "important");
    }
  }
}
