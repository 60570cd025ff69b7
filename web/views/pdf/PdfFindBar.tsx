import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { useTranslator } from "../../document/language";
import { findPdfText, type FindResult } from "./pdfFind";

const SEARCH_DELAY_MS = 150;
const EDGE_PX = 40;
const NO_RESULT: FindResult = { hits: [], hasText: false };

function pageBoxes(scroller: HTMLElement): HTMLElement[] {
  return Array.from(scroller.querySelectorAll<HTMLElement>(".pdf-page"));
}

function layerCount(scroller: HTMLElement): number {
  return scroller.querySelectorAll(".pdf-page .textLayer").length;
}

function clearMarks(scroller: HTMLElement): void {
  for (const layer of Array.from(scroller.querySelectorAll(".pdf-find-layer"))) layer.remove();
}

// Draws every hit over its page and brings the current one into view.
function drawHits(scroller: HTMLElement, result: FindResult, current: number): void {
  clearMarks(scroller);
  const boxes = pageBoxes(scroller);
  const layers = new Map<number, HTMLDivElement>();
  let currentMark: HTMLElement | null = null;
  result.hits.forEach((hit, i) => {
    const box = boxes[hit.page];
    if (!box) return;
    let layer = layers.get(hit.page);
    if (!layer) {
      layer = document.createElement("div");
      layer.className = "pdf-find-layer";
      layer.style.cssText = "position:absolute;inset:0;pointer-events:none;z-index:3";
      box.append(layer);
      layers.set(hit.page, layer);
    }
    for (const r of hit.rects) {
      const mark = document.createElement("div");
      const look = i === current
        ? "background:rgba(255,170,0,.55);outline:2px solid rgba(230,120,0,.9)"
        : "background:rgba(255,215,0,.35)";
      mark.style.cssText = `position:absolute;left:${r.left}%;top:${r.top}%;width:${r.width}%;height:${r.height}%;${look}`;
      if (i === current) {
        mark.dataset.current = "";
        currentMark ??= mark;
      }
      layer.append(mark);
    }
  });
  if (!currentMark) return;
  const view = scroller.getBoundingClientRect();
  const mark = (currentMark as HTMLElement).getBoundingClientRect();
  if (mark.top < view.top + EDGE_PX || mark.bottom > view.bottom - EDGE_PX) {
    scroller.scrollTop += mark.top - (view.top + scroller.clientHeight / 2);
  }
  if (mark.left < view.left || mark.right > view.right) {
    scroller.scrollLeft += mark.left - (view.left + scroller.clientWidth / 2);
  }
}

// The find bar over the PDF's scroller: Ctrl+F (Cmd+F) opens it, Escape closes it.
export function PdfFindBar({ scrollerRef }: { scrollerRef: RefObject<HTMLElement | null> }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [result, setResult] = useState<FindResult>(NO_RESULT);
  const [current, setCurrent] = useState(0);
  const [place, setPlace] = useState({ top: 8, right: 8 });
  const input = useRef<HTMLInputElement>(null);
  const searchedLayers = useRef(0);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "f") return;
      e.preventDefault();
      setOpen(true);
      requestAnimationFrame(() => input.current?.select());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    const follow = () => {
      const scroller = scrollerRef.current;
      if (!scroller) return;
      const r = scroller.getBoundingClientRect();
      setPlace({ top: r.top + 8, right: Math.max(8, window.innerWidth - r.right + 16) });
    };
    follow();
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, [open, scrollerRef]);

  const search = (text: string): FindResult => {
    const scroller = scrollerRef.current;
    if (!scroller) return NO_RESULT;
    searchedLayers.current = layerCount(scroller);
    return findPdfText(pageBoxes(scroller), text);
  };

  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => {
      setResult(search(query));
      setCurrent(0);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
    // `search` reads the page as it is when the timer fires.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, open]);

  useEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    if (open) drawHits(scroller, result, current);
    return () => clearMarks(scroller);
  }, [open, result, current, scrollerRef]);

  const step = (by: number) => {
    const scroller = scrollerRef.current;
    let found = result;
    // Pages built their text since the last search: search again before moving on.
    if (scroller && layerCount(scroller) !== searchedLayers.current) {
      found = search(query);
      setResult(found);
    }
    const count = found.hits.length;
    if (count === 0) return;
    setCurrent((c) => (Math.min(c, count - 1) + by + count) % count);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      setOpen(false);
    } else if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      step(e.shiftKey ? -1 : 1);
    }
  };

  if (!open) return null;
  const blank = query.trim() === "";
  const counter = blank
    ? ""
    : result.hits.length > 0
      ? `${Math.min(current, result.hits.length - 1) + 1}/${result.hits.length}`
      : result.hasText
        ? t("pdfFindNone")
        : t("pdfFindNoText");
  return (
    <div className="pdf-find-bar" style={{ top: place.top, right: place.right }}>
      <input
        ref={input}
        autoFocus
        value={query}
        placeholder={t("pdfFindPlaceholder")}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <span className="pdf-find-count">{counter}</span>
      <button type="button" onClick={() => step(-1)}>↑</button>
      <button type="button" onClick={() => step(1)}>↓</button>
      <button type="button" title={t("pdfFindClose")} onClick={() => setOpen(false)}>×</button>
    </div>
  );
}
