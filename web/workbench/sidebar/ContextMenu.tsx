import { useEffect, useRef } from "react";
import { Icon, SymbolText } from "../../document/icons";

export type MenuItem =
  | { type: "item"; label: string; onSelect: () => void; checked?: boolean; testId?: string }
  | { type: "heading"; label: string }
  | { type: "separator" };

// A right-click menu at the pointer; it closes on any press outside it and on Escape.
export function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);
  // Keeps the menu inside the window.
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    if (r.bottom > window.innerHeight) el.style.top = Math.max(4, window.innerHeight - r.height - 4) + "px";
    if (r.right > window.innerWidth) el.style.left = Math.max(4, window.innerWidth - r.width - 4) + "px";
  }, [x, y]);
  return (
    <div ref={ref} className="vesk-sidebar__menu" role="menu" style={{ left: x, top: y }} data-no-drag="">
      {items.map((item, i) =>
        item.type === "separator" ? (
          <div key={i} className="vesk-sidebar__menu-sep" role="separator" />
        ) : item.type === "heading" ? (
          <div key={i} className="vesk-sidebar__menu-heading">
            {item.label}
          </div>
        ) : (
          <button
            key={i}
            type="button"
            role={item.checked === undefined ? "menuitem" : "menuitemradio"}
            aria-checked={item.checked}
            data-testid={item.testId}
            onClick={() => {
              onClose();
              item.onSelect();
            }}
          >
            <span className="vesk-sidebar__menu-check">{item.checked ? <Icon name="check" /> : null}</span>
            <SymbolText text={item.label} />
          </button>
        ),
      )}
    </div>
  );
}
