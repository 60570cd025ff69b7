// The text edit mode's decisions that need no screen: which texts a point hits, what an edit list holds,
// whether edits are unsaved, and how drawing coordinates map to the canvas.

import { plainText, reencode } from "./textCodec";
import type { CadTextItem } from "./reader/dxfTexts";

export type Box = [number, number, number, number];
export type Edits = ReadonlyMap<string, string>;

export const NO_OVERRIDE = "\u0000";

export function shownText(item: CadTextItem): string {
  return plainText(item.v, item.k);
}

export function signatureOf(edits: Edits): string {
  const pairs = [...edits.entries()].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return JSON.stringify(pairs);
}

export function unsavedCount(edits: Edits, savedSignature: string): number {
  return edits.size > 0 && signatureOf(edits) !== savedSignature ? edits.size : 0;
}

// Sets or clears one edit; an unchanged signature means there is nothing to apply.
export function withEdit(edits: Edits, item: CadTextItem, text: string): Map<string, string> {
  const next = new Map(edits);
  if (text === shownText(item)) next.delete(item.h);
  else next.set(item.h, text);
  return next;
}

// The module's flat edit list: handle, stored value, and for a dimension the same value as its override.
export function editList(edits: Edits, items: readonly CadTextItem[]): string[] {
  const byHandle = new Map(items.map((i) => [i.h, i]));
  const out: string[] = [];
  for (const [handle, text] of edits) {
    const item = byHandle.get(handle);
    if (!item) continue;
    const value = reencode(item.v, item.k, text);
    out.push(handle, value, item.k === "dim" ? value : NO_OVERRIDE);
  }
  return out;
}

export function editable(item: CadTextItem): boolean {
  return item.sp !== "block";
}

// Measured boxes, and for a text the measure missed a box guessed from its height.
export function effectiveBoxes(items: readonly CadTextItem[], boxes: Readonly<Record<string, Box>>): Map<string, Box> {
  const out = new Map<string, Box>(Object.entries(boxes));
  for (const i of items) {
    if (out.has(i.h) || !editable(i) || !(i.ht > 0) || !Number.isFinite(i.x)) continue;
    out.set(i.h, [i.x, i.y, i.x + 3 * i.ht, i.y + i.ht]);
  }
  return out;
}

export interface Camera {
  left: number;
  right: number;
  top: number;
  bottom: number;
  zoom: number;
  x: number;
  y: number;
}

export interface ScreenMap {
  toScreen(x: number, y: number): [number, number];
  toWorld(sx: number, sy: number): [number, number];
  pixel: number;
}

export function screenMap(camera: Camera, origin: { x: number; y: number }, width: number, height: number): ScreenMap {
  const W = (camera.right - camera.left) / camera.zoom;
  const H = (camera.top - camera.bottom) / camera.zoom;
  const cx = camera.x + (camera.left + camera.right) / (2 * camera.zoom) + origin.x;
  const cy = camera.y + (camera.top + camera.bottom) / (2 * camera.zoom) + origin.y;
  return {
    toScreen: (x, y) => [((x - cx) / W) * width + width / 2, height / 2 - ((y - cy) / H) * height],
    toWorld: (sx, sy) => [cx + ((sx - width / 2) / width) * W, cy + ((height / 2 - sy) / height) * H],
    pixel: W / width,
  };
}

// The smallest box that holds the point (grown by the tolerance) wins; the earlier item on a tie.
export function hitTest(items: readonly CadTextItem[], boxes: ReadonlyMap<string, Box>, x: number, y: number, tolerance: number): CadTextItem | null {
  let best: CadTextItem | null = null;
  let bestArea = Infinity;
  for (const item of items) {
    if (!editable(item)) continue;
    const b = boxes.get(item.h);
    if (!b) continue;
    if (x < b[0] - tolerance || x > b[2] + tolerance || y < b[1] - tolerance || y > b[3] + tolerance) continue;
    const area = (b[2] - b[0]) * (b[3] - b[1]);
    if (area < bestArea) {
      best = item;
      bestArea = area;
    }
  }
  return best;
}

export function searchHits(items: readonly CadTextItem[], boxes: ReadonlyMap<string, Box>, edits: Edits, query: string): CadTextItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  return items.filter((i) => {
    if (!editable(i) || !boxes.has(i.h)) return false;
    const text = (edits.get(i.h) ?? shownText(i)).toLowerCase();
    return text.includes(q) || (i.tag ?? "").toLowerCase().includes(q);
  });
}

// The visible width that frames a box when the user jumps to its text.
export function focusWidth(box: Box, baseWidth: number | null): number {
  const w = box[2] - box[0];
  const h = box[3] - box[1];
  return 6 * Math.max(w, 3 * h, (baseWidth ?? 1000) / 400);
}

// A press and release within 4 CSS pixels is a click; a longer move was a pan.
export function isClick(down: { x: number; y: number }, up: { x: number; y: number }): boolean {
  return Math.hypot(up.x - down.x, up.y - down.y) <= 4;
}

export function popupPosition(x: number, y: number, canvasWidth: number, canvasHeight: number): { left: number; top: number } {
  const left = Math.min(Math.max(x - 140, 8), canvasWidth - 300);
  const top = y + 24 + 170 > canvasHeight ? Math.max(y - 190, 8) : y + 24;
  return { left, top };
}

// "missing:3" from the module becomes the missing message with its count; anything else the failure text.
export function editFailure(message: string): { key: "cadEditMissing"; n: string } | { key: "cadEditFailed"; reason: string } {
  const m = /^missing:(\d+)/.exec(message);
  return m ? { key: "cadEditMissing", n: m[1] } : { key: "cadEditFailed", reason: message };
}
