// The 9 × 9 grid that picks a table's rows and columns.

import { useEffect, useRef } from "react";
import { clampTableSize, type TableSize } from "./insertCatalogue";

const N = 9;

export function tableSizeText(size: TableSize, lang: string): string {
  return lang === "en" ? `${size.columns} columns × ${size.rows} rows` : `${size.columns} 列 × ${size.rows} 行`;
}

/** The picker's value after a key, or "select" / "cancel", or null for a key it leaves alone. */
export function tableSizeKey(value: TableSize, key: string): TableSize | "select" | "cancel" | null {
  switch (key) {
    case "ArrowUp":
      return clampTableSize({ ...value, rows: value.rows - 1 });
    case "ArrowDown":
      return clampTableSize({ ...value, rows: value.rows + 1 });
    case "ArrowLeft":
      return clampTableSize({ ...value, columns: value.columns - 1 });
    case "ArrowRight":
      return clampTableSize({ ...value, columns: value.columns + 1 });
    case "Home":
      return { rows: 1, columns: 1 };
    case "End":
      return { rows: N, columns: N };
    case "Enter":
      return "select";
    case "Escape":
    case "Tab":
      return "cancel";
    default:
      return null;
  }
}

export function TableSizePicker(props: {
  lang: string;
  value: TableSize;
  onChange(size: TableSize): void;
  onSelect(size: TableSize): void;
  onCancel(): void;
}) {
  const { lang, value, onChange, onSelect, onCancel } = props;
  const grid = useRef<HTMLDivElement>(null);
  useEffect(() => {
    grid.current?.focus({ preventScroll: true });
    grid.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  const label = tableSizeText(value, lang);
  return (
    <div className="editor-table-size-picker">
      <output role="status" aria-live="polite">
        {label}
      </output>
      <div
        ref={grid}
        className="editor-table-size-picker__grid"
        role="grid"
        tabIndex={0}
        aria-label={lang === "en" ? "Choose table size" : "选择表格尺寸"}
        aria-rowcount={N}
        aria-colcount={N}
        aria-activedescendant={`vesk-table-size-${value.rows}-${value.columns}`}
        onKeyDown={(e) => {
          const next = tableSizeKey(value, e.key);
          if (next === null) return;
          e.preventDefault();
          e.stopPropagation();
          if (next === "select") onSelect(value);
          else if (next === "cancel") onCancel();
          else onChange(next);
        }}
      >
        {Array.from({ length: N }, (_, r) => (
          <div key={r} role="row" className="editor-table-size-picker__row">
            {Array.from({ length: N }, (_, c) => {
              const size = { rows: r + 1, columns: c + 1 };
              const inside = size.rows <= value.rows && size.columns <= value.columns;
              const current = size.rows === value.rows && size.columns === value.columns;
              return (
                <button
                  key={c}
                  type="button"
                  tabIndex={-1}
                  id={`vesk-table-size-${size.rows}-${size.columns}`}
                  role="gridcell"
                  aria-label={tableSizeText(size, lang)}
                  aria-current={current ? "true" : undefined}
                  aria-selected={inside}
                  data-preview={inside ? "true" : undefined}
                  className="editor-table-size-picker__cell"
                  onMouseDown={(e) => e.preventDefault()}
                  onFocus={() => onChange(size)}
                  onPointerEnter={() => onChange(size)}
                  onClick={() => onSelect(size)}
                />
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}
