// How large `ZoomableImage` paints a picture, in CSS pixels.
export type ImageMode = "fit" | "physical";

export const VIEW_PADDING = 24;
export const DEEP_ZOOM_LIMIT = 8192;

export interface Size {
  width: number;
  height: number;
}

export interface SizingInput {
  natural: Size;
  // The container's client size; the padding is taken off here.
  client: Size;
  zoom: number;
  mode: ImageMode;
  ratio: number;
  // Absent (undefined): the view knows nothing of resolutions and fills the viewport. null: the file says
  // nothing, which counts as 72 dpi.
  sourceDpi?: number | null;
}

export function viewportOf(client: Size): Size {
  return { width: Math.max(0, client.width - 2 * VIEW_PADDING), height: Math.max(0, client.height - 2 * VIEW_PADDING) };
}

export function displayedSize(input: SizingInput): Size {
  const { natural, zoom, mode, ratio } = input;
  if (mode === "physical") return { width: (natural.width / ratio) * zoom, height: (natural.height / ratio) * zoom };
  const viewport = viewportOf(input.client);
  if (natural.width <= 0 || natural.height <= 0 || viewport.width <= 0 || viewport.height <= 0) return { width: 0, height: 0 };
  // A picture whose resolution is known is never enlarged beyond its size at 72 dpi (and never below one
  // image pixel per device pixel), so a small screenshot is not blown up into a blur.
  const cap = input.sourceDpi !== undefined ? Math.max(72 / (input.sourceDpi ?? 72), 1 / ratio) : Infinity;
  const scale = Math.min(viewport.width / natural.width, viewport.height / natural.height, cap);
  return { width: natural.width * scale * zoom, height: natural.height * scale * zoom };
}

// Whether the element is given its size in pixels (else it is sized in percent with object-fit).
export function isSized(input: SizingInput, displayed: Size): boolean {
  return (input.mode === "physical" || input.sourceDpi !== undefined) && input.natural.width > 0 && displayed.width > 0;
}

export function usesDeepZoom(input: SizingInput, displayed: Size): boolean {
  return isSized(input, displayed) && input.sourceDpi !== undefined && Math.max(displayed.width, displayed.height) * input.ratio > DEEP_ZOOM_LIMIT;
}

export interface ImageMetrics {
  sourceWidth: number;
  sourceHeight: number;
  paintedCssWidth: number;
  paintedCssHeight: number;
  devicePixelRatio: number;
  effectiveDensity: number;
}

export function metricsOf(natural: Size, painted: Size, ratio: number): ImageMetrics {
  const denominator = painted.width * ratio;
  return {
    sourceWidth: natural.width,
    sourceHeight: natural.height,
    paintedCssWidth: painted.width,
    paintedCssHeight: painted.height,
    devicePixelRatio: ratio,
    effectiveDensity: natural.width > 0 && denominator > 0 ? natural.width / denominator : 0,
  };
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface DeepZoomDraw {
  // Where the canvas goes, relative to the box, in CSS pixels.
  place: Rect;
  backing: Size;
  // The part of the source image it shows.
  source: Rect;
  smooth: boolean;
}

// The visible part of a deep-zoom box: the intersection of the container's client box with the box, both in
// client coordinates. Null when nothing of the box is visible.
export function deepZoomDraw(container: Rect, box: Rect, natural: Size, ratio: number): DeepZoomDraw | null {
  const left = Math.max(container.left, box.left);
  const top = Math.max(container.top, box.top);
  const right = Math.min(container.left + container.width, box.left + box.width);
  const bottom = Math.min(container.top + container.height, box.top + box.height);
  if (right <= left || bottom <= top || box.width <= 0 || natural.width <= 0) return null;
  const scale = box.width / natural.width;
  const place = { left: left - box.left, top: top - box.top, width: right - left, height: bottom - top };
  return {
    place,
    backing: { width: Math.max(1, Math.round(place.width * ratio)), height: Math.max(1, Math.round(place.height * ratio)) },
    source: { left: place.left / scale, top: place.top / scale, width: place.width / scale, height: place.height / scale },
    smooth: scale * ratio < 2,
  };
}
