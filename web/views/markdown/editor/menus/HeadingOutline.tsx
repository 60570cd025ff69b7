// The heading outline beside the editor's text: an entry per heading that scrolls to it, and a fold button
// per entry that hides the heading's section for this view only.
//
// The list is rebuilt at most once a frame from the per-block heading cache. Typing moves the positions of
// every heading after the caret, but not what the list shows, so the panel draws anew only when a level, a
// text, the count or the folds change; the entries' positions are read at the moment one is used. A long
// document has thousands of headings: only the rows within the list's view (and a few around it) are in the
// page, between two spacers, since every element the page holds makes each keystroke's frame dearer.

import { memo, useCallback, useEffect, useRef, useState } from "react";
import type { EditorView } from "@milkdown/kit/prose/view";
import { Icon } from "../../../../document/icons";
import { buildOutline, foldedHeadings, onOutlineChange, sameOutline, selectHeading, toggleFold, type OutlineEntry } from "../sectionFolds";
import { closeAllOverlays } from "./overlays";
import "./outline.css";

function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

interface Shown {
  levels: number[];
  texts: string[];
  folded: boolean[];
}

function shownOf(entries: readonly OutlineEntry[], folded: ReadonlySet<number>): Shown {
  return { levels: entries.map((e) => e.level), texts: entries.map((e) => e.text), folded: entries.map((e) => folded.has(e.pos)) };
}

function sameShown(a: Shown, b: Shown): boolean {
  const n = a.levels.length;
  if (n !== b.levels.length) return false;
  for (let i = 0; i < n; i++) if (a.levels[i] !== b.levels[i] || a.texts[i] !== b.texts[i] || a.folded[i] !== b.folded[i]) return false;
  return true;
}

const EMPTY: Shown = { levels: [], texts: [], folded: [] };

// The height of one row (the style sheet gives it), and the rows drawn beyond the list's view on each side.
export const OUTLINE_ROW_PX = 26;
const OVERSCAN_ROWS = 12;
const FIRST_VIEW_PX = 600;

export function visibleRows(count: number, scrollTop: number, viewHeight: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / OUTLINE_ROW_PX) - OVERSCAN_ROWS);
  const last = Math.min(count, Math.ceil((scrollTop + (viewHeight > 0 ? viewHeight : FIRST_VIEW_PX)) / OUTLINE_ROW_PX) + OVERSCAN_ROWS);
  return [first, Math.max(first, last)];
}

interface ItemProps {
  index: number;
  level: number;
  text: string;
  folded: boolean;
  lang: string;
  onNavigate: (index: number) => void;
  onFold: (index: number) => void;
}

const OutlineItem = memo(function OutlineItem({ index, level, text, folded, lang, onNavigate, onFold }: ItemProps) {
  return (
    <li data-level={level} data-folded={folded ? "true" : undefined}>
      <button type="button" className="editor-heading-outline__navigate" title={text} onMouseDown={(e) => e.preventDefault()} onClick={() => onNavigate(index)}>
        <span className="editor-heading-outline__level">H{level}</span>
        <span className="editor-heading-outline__text">{text}</span>
      </button>
      <button
        type="button"
        className="editor-heading-outline__fold"
        aria-pressed={folded}
        aria-label={folded ? pick(lang, `Expand ${text}`, `展开${text}`) : pick(lang, `Collapse ${text}`, `折叠${text}`)}
        title={folded ? pick(lang, "Expand section", "展开章节") : pick(lang, "Collapse section", "折叠章节")}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => onFold(index)}
      >
        <Icon name="chevronDown" />
      </button>
    </li>
  );
});

export function HeadingOutline({ view, lang }: { view: EditorView | null; lang: string }) {
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState<Shown>(EMPTY);
  const shownRef = useRef<Shown>(EMPTY);
  const entries = useRef<OutlineEntry[]>([]);
  const rootRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 0 });

  const refresh = useCallback(() => {
    if (!view || (view as { isDestroyed?: boolean }).isDestroyed) return;
    const next = buildOutline(view.state.doc, lang, true);
    if (!sameOutline(entries.current, next)) entries.current = next;
    const folded = new Set(foldedHeadings(view.state));
    const nextShown = shownOf(entries.current, folded);
    // Nothing to draw: no state change, so no render of the panel at all.
    if (sameShown(shownRef.current, nextShown)) return;
    shownRef.current = nextShown;
    setShown(nextShown);
  }, [view, lang]);

  useEffect(() => {
    if (!view) return;
    refresh();
    return onOutlineChange(view, refresh);
  }, [view, refresh]);

  // The canvas makes room for the open panel.
  useEffect(() => {
    const canvas = rootRef.current?.closest(".editor-canvas");
    canvas?.classList.toggle("has-outline-open", open);
    return () => canvas?.classList.remove("has-outline-open");
  }, [open]);

  const focusEditor = useCallback(() => {
    if (!view) return;
    (view.dom as HTMLElement).focus({ preventScroll: true });
    view.focus();
  }, [view]);

  const onNavigate = useCallback(
    (index: number) => {
      const entry = entries.current[index];
      if (!view || !entry) return;
      const host = (view.dom as HTMLElement).closest(".milkdown-host");
      if (host instanceof HTMLElement) closeAllOverlays(host);
      const tr = selectHeading(view.state, entry.pos);
      if (tr) view.dispatch(tr.scrollIntoView());
      const el = view.nodeDOM(entry.pos);
      if (el instanceof HTMLElement) el.scrollIntoView({ block: "center", behavior: "smooth" });
      focusEditor();
    },
    [view, focusEditor],
  );

  const onFold = useCallback(
    (index: number) => {
      const entry = entries.current[index];
      if (!view || !entry) return;
      const tr = toggleFold(view.state, entry.pos);
      if (tr) view.dispatch(tr);
      refresh();
      focusEditor();
    },
    [view, refresh, focusEditor],
  );

  const count = shown.levels.length;
  const [first, last] = visibleRows(count, scroll.top, scroll.height);
  return (
    <div ref={rootRef} className={`editor-heading-outline${open ? " is-open" : ""}`}>
      <button
        type="button"
        className="editor-heading-outline__toggle"
        aria-label={pick(lang, "Outline", "目录")}
        aria-expanded={open}
        aria-controls="vesk-heading-outline-list"
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="outline" />
        <span>{pick(lang, "Outline", "目录")}</span>
        <small>{count}</small>
      </button>
      {open && (
        <nav
          id="vesk-heading-outline-list"
          aria-label={pick(lang, "Document outline", "文档目录")}
          ref={(el) => {
            if (el && scroll.height === 0 && el.clientHeight > 0) setScroll({ top: el.scrollTop, height: el.clientHeight });
          }}
          onScroll={(e) => {
            const el = e.currentTarget;
            setScroll({ top: el.scrollTop, height: el.clientHeight });
          }}
        >
          <header>
            <strong>{pick(lang, "Document outline", "文档目录")}</strong>
            <span>{pick(lang, "Derived from headings", "根据标题实时生成")}</span>
          </header>
          {count === 0 ? (
            <p className="editor-heading-outline__empty">{pick(lang, "Add headings to build an outline", "添加标题后会显示目录")}</p>
          ) : (
            <ol style={{ paddingTop: first * OUTLINE_ROW_PX, paddingBottom: (count - last) * OUTLINE_ROW_PX }}>
              {shown.levels.slice(first, last).map((level, k) => {
                const i = first + k;
                return <OutlineItem key={i} index={i} level={level} text={shown.texts[i]} folded={shown.folded[i]} lang={lang} onNavigate={onNavigate} onFold={onFold} />;
              })}
            </ol>
          )}
          <footer>{pick(lang, "View only · resets after closing the document", "仅当前视图 · 关闭文档后重置")}</footer>
        </nav>
      )}
    </div>
  );
}
