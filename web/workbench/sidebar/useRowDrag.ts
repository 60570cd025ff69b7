import { useCallback, useEffect, useRef, useState } from "react";

// Dragging file rows inside the sidebar with the mouse: onto a linked folder (a move on disk), a user
// folder, a place in the plain recent list, or the recent zone.

export interface DragSource {
  paths: string[];
  name: string;
  // Rows of the filter, search and pinned lists may only be dropped on linked folders.
  linkedOnly: boolean;
}

export type DropTarget =
  | { type: "linked"; path: string }
  | { type: "folder"; id: string }
  | { type: "flat"; before: string | null }
  | { type: "zone" };

export interface DragView {
  x: number;
  y: number;
  name: string;
  count: number;
  line: { top: number; left: number; width: number } | null;
}

const START_DISTANCE = 5;
const TARGETS = "[data-drop-linked],[data-drop-folder],[data-flat-item],[data-drop-flat]";

function resolveTarget(
  root: HTMLElement,
  x: number,
  y: number,
  source: DragSource,
): { target: DropTarget; el: HTMLElement; line: DragView["line"] } | null {
  const hit = document.elementFromPoint(x, y);
  const el = hit instanceof Element ? (hit.closest(TARGETS) as HTMLElement | null) : null;
  if (!el || !root.contains(el)) return null;
  if (el.hasAttribute("data-drop-linked")) return { target: { type: "linked", path: el.getAttribute("data-drop-linked")! }, el, line: null };
  if (source.linkedOnly) return null;
  if (el.hasAttribute("data-drop-folder")) return { target: { type: "folder", id: el.getAttribute("data-drop-folder")! }, el, line: null };
  if (el.hasAttribute("data-flat-item")) {
    const rows = [...root.querySelectorAll<HTMLElement>("[data-flat-item]")];
    const at = rows.indexOf(el);
    const r = el.getBoundingClientRect();
    const upper = y < r.top + r.height / 2;
    const next = upper ? el : rows[at + 1];
    let before = next ? next.getAttribute("data-flat-item") : null;
    // A place directly before a dragged row counts as the end of the list.
    if (before !== null && source.paths.includes(before)) before = null;
    const rootRect = root.getBoundingClientRect();
    const lineTop = upper ? r.top : r.bottom;
    return { target: { type: "flat", before }, el, line: { top: lineTop - rootRect.top + root.scrollTop - 1, left: r.left - rootRect.left, width: r.width } };
  }
  return { target: { type: "zone" }, el, line: null };
}

export function useRowDrag(rootRef: React.RefObject<HTMLElement | null>, onDrop: (source: DragSource, target: DropTarget) => void) {
  const [view, setView] = useState<DragView | null>(null);
  const press = useRef<{ source: DragSource; x: number; y: number; started: boolean } | null>(null);
  const hovered = useRef<HTMLElement | null>(null);
  const current = useRef<DropTarget | null>(null);
  const justDragged = useRef(false);
  const onDropRef = useRef(onDrop);
  onDropRef.current = onDrop;

  const setHover = (el: HTMLElement | null) => {
    if (hovered.current === el) return;
    hovered.current?.removeAttribute("data-drop-hover");
    hovered.current = el;
    el?.setAttribute("data-drop-hover", "");
  };

  const end = useCallback((drop: boolean) => {
    const p = press.current;
    press.current = null;
    const target = current.current;
    current.current = null;
    setHover(null);
    setView(null);
    document.body.classList.remove("vesk-draft-dragging");
    if (!p?.started) return;
    // The click that ends a drag is not a click on a row; the next press clears the mark in any case.
    justDragged.current = true;
    setTimeout(() => (justDragged.current = false), 0);
    if (drop && target) onDropRef.current(p.source, target);
  }, []);

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const p = press.current;
      const root = rootRef.current;
      if (!p || !root) return;
      if (!p.started) {
        if (Math.abs(e.clientX - p.x) + Math.abs(e.clientY - p.y) < START_DISTANCE) return;
        p.started = true;
        document.body.classList.add("vesk-draft-dragging");
      }
      const found = resolveTarget(root, e.clientX, e.clientY, p.source);
      current.current = found?.target ?? null;
      setHover(found?.el ?? null);
      setView({ x: e.clientX, y: e.clientY, name: p.source.name, count: p.source.paths.length, line: found?.line ?? null });
    };
    const onUp = (e: MouseEvent) => {
      if (press.current && e.button === 0) end(true);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && press.current) end(false);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      window.removeEventListener("keydown", onKey);
    };
  }, [rootRef, end]);

  const beginPress = useCallback((e: React.MouseEvent, source: DragSource) => {
    justDragged.current = false;
    if (e.button !== 0) return;
    if ((e.target as Element).closest("[data-no-drag],input,textarea")) return;
    press.current = { source, x: e.clientX, y: e.clientY, started: false };
  }, []);

  const endedDrag = useCallback(() => justDragged.current, []);

  return { beginPress, view, endedDrag };
}
