import { useEffect } from "react";

const ROW = "[data-vesk-nav-row]";
const REPEAT_SETTLE_MS = 180;

// Up and Down walk the sidebar's rows once the last press was on one of them: the next row is scrolled
// into view, outlined and clicked (so it opens). While a key repeats, the click waits until the presses
// settle, so holding the key does not open every file on the way.
export function useRowKeys(rootRef: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    let active = false;
    let current: HTMLElement | null = null;
    let pending: ReturnType<typeof setTimeout> | null = null;

    const mark = (el: HTMLElement | null) => {
      current?.removeAttribute("data-vesk-nav-current");
      current = el;
      el?.setAttribute("data-vesk-nav-current", "");
    };
    const onDown = (e: MouseEvent) => {
      const root = rootRef.current;
      const row = e.target instanceof Element ? (e.target.closest(ROW) as HTMLElement | null) : null;
      active = !!row && !!root?.contains(row);
      mark(active ? row : null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (!active || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
      if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      const root = rootRef.current;
      if (!root) return;
      const focus = document.activeElement;
      if (focus && root.contains(focus) && (focus.tagName === "INPUT" || focus.tagName === "TEXTAREA")) return;
      const rows = [...root.querySelectorAll<HTMLElement>(ROW)];
      if (rows.length === 0) return;
      e.preventDefault();
      const down = e.key === "ArrowDown";
      let from = current && root.contains(current) ? rows.indexOf(current) : -1;
      if (from < 0) from = rows.findIndex((r) => r.hasAttribute("data-vesk-nav-active"));
      const to = from < 0 ? (down ? 0 : rows.length - 1) : from + (down ? 1 : -1);
      if (to < 0 || to >= rows.length) return;
      const row = rows[to];
      row.scrollIntoView({ block: "nearest" });
      mark(row);
      if (pending !== null) clearTimeout(pending);
      pending = null;
      if (e.repeat) {
        pending = setTimeout(() => {
          pending = null;
          row.click();
        }, REPEAT_SETTLE_MS);
      } else {
        row.click();
      }
    };
    // Focus moving into an embedded document (a frame) ends the row walk.
    const onBlur = () => {
      setTimeout(() => {
        if (document.activeElement?.tagName === "IFRAME") {
          active = false;
          mark(null);
        }
      }, 0);
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
      if (pending !== null) clearTimeout(pending);
    };
  }, [rootRef]);
}
