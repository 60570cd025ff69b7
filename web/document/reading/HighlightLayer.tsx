// What the reader can do with a selection in the open document: annotate it for the agent, copy it,
// highlight it (or remove a highlight it touches). While the agent panel is open every selection becomes an
// annotation at once. Annotations get numbered badges; highlights are painted with a custom highlight, or
// with rectangles where the web view has none.

import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { currentPageIndex } from "../../base/pageIndex";
import { useTranslator } from "../language";
import {
  addAnnotation,
  annotationBadges,
  annotationsFor,
  announceSelectionConsumed,
  currentSelectionRange,
  isAnnotated,
  onAnnotationsChange,
  removeAnnotation,
  repaintAnnotations,
  setAnnotationFile,
  type AnnotationBadge,
} from "../annotations";
import {
  USER_HIGHLIGHT_RECT_CLASS,
  highlightsFor,
  loadHighlights,
  onHighlightsChange,
  paintHighlights,
  toggleHighlight,
  touchingHighlights,
  type HighlightRect,
} from "../highlights";
import { writeClipboardText } from "../readingCopy";
import { FrameHighlightLayer } from "./FrameHighlightLayer";

export const EDITOR_COMMAND_EVENT = "vesk-editor-command";
const EDITOR_SELECTOR = ".ProseMirror[contenteditable=true]";
const FORMAT_BRUSH_SELECTOR = '.vesk-format-brush-active[contenteditable="true"], [contenteditable="true"] .vesk-format-brush-active, .vesk-format-brush-active [contenteditable="true"]';
const AGENT_PANEL = ".vesk-agent-panel";
const REFRESH_MS = 1500;
const AUTO_PILL_MS = 4000;
const COPIED_MS = 1400;

interface Pill {
  x: number;
  y: number;
  inEditor: boolean;
  touching: boolean;
}

function elementOf(node: Node): Element | null {
  return node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
}

// Below the end of the selection's last line, kept inside the window.
function pillPlace(range: Range, maxFromRight: number): { x: number; y: number } {
  const rects = Array.from(range.getClientRects?.() ?? []);
  const last = rects.at(-1) ?? range.getBoundingClientRect?.() ?? { right: 0, bottom: 0 };
  return {
    x: Math.max(0, Math.min(last.right, window.innerWidth - maxFromRight)),
    y: Math.min(last.bottom + 6, window.innerHeight - 40),
  };
}

function collapseSelection(): void {
  const selection = window.getSelection();
  if (selection && selection.rangeCount) selection.collapseToEnd();
}

export interface HighlightLayerProps {
  currentFile: string | null;
  auto?: boolean;
  onAdd?: () => void;
}

export function HighlightLayer({ currentFile, auto = false, onAdd }: HighlightLayerProps) {
  const t = useTranslator();
  const [pill, setPill] = useState<Pill | null>(null);
  const [autoPill, setAutoPill] = useState<{ x: number; y: number; id: string; quote: string } | null>(null);
  const [copied, setCopied] = useState<{ x: number; y: number } | null>(null);
  const [badges, setBadges] = useState<AnnotationBadge[]>([]);
  const [rects, setRects] = useState<HighlightRect[]>([]);
  const rangeRef = useRef<Range | null>(null);
  const path = currentFile;

  // Path changes: the annotation store paints this path's annotations, and no pill stays behind.
  useEffect(() => {
    setAnnotationFile(path);
    setPill(null);
    setAutoPill(null);
  }, [path]);
  useEffect(() => {
    if (auto) setPill(null);
    else setAutoPill(null);
  }, [auto]);

  // Badges of the path's annotations.
  useEffect(() => {
    // A long document sends a scroll event for every step it moves: with no annotation to place and no badge
    // standing, there is nothing to repaint and no reason to render again.
    let standing = -1;
    const refresh = () => {
      repaintAnnotations();
      const next = path ? annotationBadges(path) : [];
      if (next.length === 0 && standing === 0) return;
      standing = next.length;
      setBadges(next);
    };
    const onMove = () => {
      if (standing === 0 && !(path && annotationsFor(path).length)) return;
      refresh();
    };
    refresh();
    const stop = onAnnotationsChange(refresh);
    window.addEventListener("scroll", onMove, true);
    window.addEventListener("resize", onMove);
    const timer = setInterval(() => {
      if (path && annotationsFor(path).length) refresh();
    }, REFRESH_MS);
    return () => {
      stop();
      window.removeEventListener("scroll", onMove, true);
      window.removeEventListener("resize", onMove);
      clearInterval(timer);
    };
  }, [path]);

  // The user's highlights, repainted at most once a frame.
  useEffect(() => {
    void loadHighlights();
    let frame: number | null = null;
    let scrollTimer: ReturnType<typeof setTimeout> | null = null;
    let drawn: HighlightRect[] = [];
    const paint = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        const next = paintHighlights(path);
        const same = next.length === drawn.length && next.every((r, i) => JSON.stringify(r) === JSON.stringify(drawn[i]));
        if (!same) {
          drawn = next;
          setRects(next);
        }
      });
    };
    const onScroll = () => {
      if (drawn.length) paint();
      else if (path && highlightsFor(path).length) {
        if (scrollTimer !== null) clearTimeout(scrollTimer);
        scrollTimer = setTimeout(paint, 400);
      }
    };
    paint();
    const stop = onHighlightsChange(paint);
    window.addEventListener("resize", paint);
    window.addEventListener("scroll", onScroll, true);
    const timer = setInterval(() => {
      if (path && highlightsFor(path).length) paint();
    }, REFRESH_MS);
    return () => {
      stop();
      window.removeEventListener("resize", paint);
      window.removeEventListener("scroll", onScroll, true);
      clearInterval(timer);
      if (frame !== null) cancelAnimationFrame(frame);
      if (scrollTimer !== null) clearTimeout(scrollTimer);
    };
  }, [path]);

  // The selection pill, while the agent panel is closed.
  useEffect(() => {
    if (auto) return;
    const update = () => {
      if (document.querySelector(FORMAT_BRUSH_SELECTOR)) return setPill(null);
      const range = path ? currentSelectionRange() : null;
      rangeRef.current = range;
      if (!range || !path) return setPill(null);
      const inEditor = !!elementOf(range.commonAncestorContainer)?.closest(EDITOR_SELECTOR);
      const place = pillPlace(range, inEditor ? 210 : 170);
      setPill({ ...place, inEditor, touching: !inEditor && touchingHighlights(path, range).length > 0 });
    };
    document.addEventListener("selectionchange", update);
    window.addEventListener("scroll", update, true);
    return () => {
      document.removeEventListener("selectionchange", update);
      window.removeEventListener("scroll", update, true);
    };
  }, [auto, path]);

  // Every selection an annotation, while the agent panel is open.
  useEffect(() => {
    if (!auto || !path) return;
    const take = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Shift") return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest("[data-vesk-annot-ui]") || target?.closest(AGENT_PANEL)) return;
      const range = currentSelectionRange();
      if (!range) return;
      if (!isAnnotated(path, range)) {
        const place = pillPlace(range, 70);
        const annotation = addAnnotation(path, range, "", currentPageIndex());
        setAutoPill({ ...place, id: annotation.id, quote: annotation.quote });
      }
      collapseSelection();
    };
    document.addEventListener("mouseup", take);
    document.addEventListener("keyup", take);
    return () => {
      document.removeEventListener("mouseup", take);
      document.removeEventListener("keyup", take);
    };
  }, [auto, path]);
  useEffect(() => {
    if (!autoPill) return;
    const timer = setTimeout(() => setAutoPill(null), AUTO_PILL_MS);
    return () => clearTimeout(timer);
  }, [autoPill]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copyText = useCallback((text: string, at: { x: number; y: number }) => {
    announceSelectionConsumed(text);
    collapseSelection();
    setPill(null);
    setAutoPill(null);
    void writeClipboardText(text).then((ok) => {
      if (ok) setCopied(at);
    });
  }, []);

  // Buttons act on mouse-down, so that the selection they act on is still there.
  const act = (fn: () => void) => (e: { preventDefault: () => void }) => {
    e.preventDefault();
    fn();
  };
  const range = rangeRef.current;
  const pillStyle = (p: { x: number; y: number }): CSSProperties => ({
    position: "fixed",
    left: p.x,
    top: p.y,
    transform: "translateX(-50%)",
    zIndex: 10001,
  });

  return (
    <>
      {rects.map((r) => (
        <div
          key={r.key}
          className={USER_HIGHLIGHT_RECT_CLASS}
          style={{ position: "fixed", left: r.left, top: r.top, width: r.width, height: r.height, pointerEvents: "none" }}
        />
      ))}
      {badges.map((b) => (
        <button
          key={b.id}
          type="button"
          className="vesk-annot-badge"
          data-vesk-annot-ui=""
          title={t("annotRemoveTip")}
          style={{ position: "fixed", left: b.x - 9, top: b.y - 11 }}
          onMouseDown={act(() => path && removeAnnotation(path, b.id))}
        >
          {b.n}
        </button>
      ))}
      {pill && range && path && (
        <div className="vesk-annot-pill" data-vesk-annot-ui="" style={pillStyle(pill)}>
          <button
            type="button"
            onMouseDown={act(() => {
              if (!isAnnotated(path, range)) addAnnotation(path, range, "", currentPageIndex());
              collapseSelection();
              setPill(null);
              onAdd?.();
            })}
          >
            {"✎ " + t("annotAdd")}
          </button>
          <button type="button" onMouseDown={act(() => copyText(range.toString(), pill))}>
            {"📋 " + t("copy")}
          </button>
          {pill.inEditor ? (
            <>
              <button type="button" onMouseDown={act(() => editorCommand("highlight", setPill))}>
                {"🖍 " + t("selHighlight")}
              </button>
              <button type="button" onMouseDown={act(() => editorCommand("copy-format", setPill))}>
                {"🖌 " + t("selCopyFormat")}
              </button>
            </>
          ) : (
            <button
              type="button"
              onMouseDown={act(() => {
                toggleHighlight(path, range, currentPageIndex());
                collapseSelection();
                setPill(null);
              })}
            >
              {"🖍 " + t(pill.touching ? "selUnhighlight" : "selHighlight")}
            </button>
          )}
        </div>
      )}
      {autoPill && path && (
        <div className="vesk-annot-pill" data-vesk-annot-ui="" style={pillStyle(autoPill)}>
          <button
            type="button"
            onMouseDown={act(() => {
              removeAnnotation(path, autoPill.id);
              copyText(autoPill.quote, autoPill);
            })}
          >
            {"📋 " + t("copy")}
          </button>
        </div>
      )}
      <FrameHighlightLayer currentFile={path} auto={auto} />
      {copied && (
        <div className="vesk-annot-pill vesk-annot-toast" data-vesk-annot-ui="" style={pillStyle(copied)}>
          {"✓ " + t("copied")}
        </div>
      )}
    </>
  );
}

function editorCommand(id: string, setPill: (p: null) => void): void {
  window.dispatchEvent(new CustomEvent(EDITOR_COMMAND_EVENT, { detail: { id } }));
  setPill(null);
}
