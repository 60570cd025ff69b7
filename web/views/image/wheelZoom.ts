// Turns wheel events into zoom steps of 0.1: one notch of any mouse is one step, and a touchpad's many small
// deltas add up to the same steps.
export const WHEEL_THRESHOLD = 40;
export const WHEEL_MAX_CONTRIBUTION = 40;
export const WHEEL_GAP_MS = 150;
export const WHEEL_LINE_UNITS = 16;
export const WHEEL_STEP = 0.1;
export const WHEEL_MIN_ZOOM = 0.3;

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  // 0 pixels, 1 lines, 2 pages (WheelEvent.deltaMode).
  deltaMode: number;
  shiftKey: boolean;
  timeStamp: number;
}

export type WheelDecision =
  // Not a zoom gesture: the page may scroll.
  | { kind: "ignore" }
  // A zoom gesture, still below one step.
  | { kind: "absorb" }
  // A whole step, but the zoom is already at that end of its range.
  | { kind: "limit" }
  | { kind: "step"; delta: number };

export class WheelAccumulator {
  private sum = 0;
  private last = -Infinity;

  // `pageHeight` is the container's client height, which a page-mode delta counts in.
  feed(e: WheelInput, zoom: number, maxZoom: number, pageHeight: number): WheelDecision {
    if (e.deltaY === 0 || !Number.isFinite(e.deltaY) || e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return { kind: "ignore" };
    const delta = e.deltaY * (e.deltaMode === 1 ? WHEEL_LINE_UNITS : e.deltaMode === 2 ? pageHeight : 1);
    if (e.timeStamp - this.last > WHEEL_GAP_MS || (this.sum !== 0 && Math.sign(delta) !== Math.sign(this.sum))) this.sum = 0;
    this.last = e.timeStamp;
    this.sum += Math.sign(delta) * Math.min(Math.abs(delta), WHEEL_MAX_CONTRIBUTION);
    if (Math.abs(this.sum) < WHEEL_THRESHOLD) return { kind: "absorb" };
    const zoomIn = this.sum < 0;
    this.sum = 0;
    if ((zoomIn && zoom >= maxZoom) || (!zoomIn && zoom <= WHEEL_MIN_ZOOM)) return { kind: "limit" };
    return { kind: "step", delta: zoomIn ? WHEEL_STEP : -WHEEL_STEP };
  }
}
