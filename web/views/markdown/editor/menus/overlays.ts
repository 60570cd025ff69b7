// The editor's overlays (menus, toolbars, link dialogs) are exclusive: opening one closes the others. Each
// overlay registers how it closes with the editor host it belongs to; `openingOverlay` closes every other one.
// Which overlay is showing is read from the page itself (`activeOverlayKind`), because some of them are the
// editor library's own elements that never register here.

export type OverlayKind =
  | "insert-menu"
  | "block-menu"
  | "rich-link-dialog"
  | "link-display-picker"
  | "link-toolbar"
  | "slash-menu"
  | "link-tooltip"
  | "node-toolbar"
  | "selection-toolbar";

type Closer = { kind: OverlayKind; close: () => void };

const closersByHost = new WeakMap<HTMLElement, Set<Closer>>();

/** Registers how an overlay of `kind` on `host` closes; the returned function unregisters it. */
export function registerOverlay(host: HTMLElement, kind: OverlayKind, close: () => void): () => void {
  let set = closersByHost.get(host);
  if (!set) {
    set = new Set();
    closersByHost.set(host, set);
  }
  const entry: Closer = { kind, close };
  set.add(entry);
  return () => set.delete(entry);
}

/** Closes every registered overlay of `host` except those of `kind` (call it before showing one of `kind`). */
export function openingOverlay(host: HTMLElement, kind: OverlayKind | null): void {
  const set = closersByHost.get(host);
  if (!set) return;
  for (const entry of [...set]) {
    if (entry.kind === kind) continue;
    try {
      entry.close();
    } catch {
      // One overlay failing to close must not keep the others open.
    }
  }
}

/** Closes every overlay of `host` (a document change or unmount). */
export function closeAllOverlays(host: HTMLElement): void {
  openingOverlay(host, null);
}

export type Box = { left: number; top: number; width: number; height: number };

/**
 * Where a box of `size` placed at (`left`, `top`) lands when kept inside `bounds` with `margin` on each side:
 * moved back in, never smaller than the margin allows; a box larger than the bounds keeps its start edge.
 */
export function clampInside(left: number, top: number, size: { width: number; height: number }, bounds: Box, margin = 8): { left: number; top: number } {
  const clampAxis = (start: number, length: number, lo: number, span: number) => {
    const min = lo + margin;
    const max = lo + span - margin - length;
    if (max < min) return min;
    return Math.min(Math.max(start, min), max);
  };
  return { left: clampAxis(left, size.width, bounds.left, bounds.width), top: clampAxis(top, size.height, bounds.top, bounds.height) };
}

/** The window as a box, for overlays clamped to the window rather than the editor host. */
export function windowBox(): Box {
  return { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
}

/** Closes the overlays of `host` of the given kinds only (a toolbar that steps in front of some of them). */
export function closeOverlaysOf(host: HTMLElement, kinds: readonly OverlayKind[]): void {
  const set = closersByHost.get(host);
  if (!set) return;
  for (const entry of [...set]) {
    if (!kinds.includes(entry.kind)) continue;
    try {
      entry.close();
    } catch {
      // One overlay failing to close must not keep the others open.
    }
  }
}
