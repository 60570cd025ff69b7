// The undo list of the image editor: the decoded file first, then one canvas per edit. Each canvas is a
// full-resolution copy, so the list is bounded twice: by count, and by the pixels it holds in total, because
// nine canvases of a 64-megapixel photo would take the web process's memory with them.
export const MAX_STEPS = 9;
export const MAX_STEP_PIXELS = 256_000_000;
export const EDIT_PIXEL_CAP = 64_000_000;

export interface Sized {
  width: number;
  height: number;
}

// Appends `next` and drops the oldest steps beyond the bounds. The baseline (the state on disk) is never
// dropped while it is in the list, nor is the newest step; an undo never goes past what was dropped.
export function pushStep<T extends Sized>(steps: readonly T[], next: T, baseline: T | null): T[] {
  const list = [...steps, next];
  const pixels = (s: T) => s.width * s.height;
  let total = list.reduce((sum, s) => sum + pixels(s), 0);
  const droppable = () => list.findIndex((s, i) => i < list.length - 1 && s !== baseline);
  while (list.length > MAX_STEPS || total > MAX_STEP_PIXELS) {
    const i = list.length > MAX_STEPS ? 0 : droppable();
    if (i < 0 || i >= list.length - 1) break;
    total -= pixels(list[i]);
    list.splice(i, 1);
  }
  return list;
}
