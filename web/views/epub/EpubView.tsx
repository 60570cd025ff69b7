import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../base/ipc";
import { debugLog } from "../../base/debugLog";
import { baseName } from "../../base/paths";
import { bindReadingCopy } from "../../document/readingCopy";
import { recordReadingPosition } from "../../document/readingPositions";
import { RESUME_READING_EVENT } from "../../document/scrollRestore";
import { readViewState, scrollRatioOf, scrollTopFor, writeViewState } from "../../document/viewState";
import { useTranslator } from "../../document/language";
import { buildEpubBook, type EpubBook, type TocEntry } from "./epubBook";
import "./epub.css";

export interface EpubViewProps {
  path: string;
  zoom?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

const TOC_OPEN_KEY = "nolt.epubTocOpen";
const RECORD_DELAY_MS = 150;
const ACTIVE_LINE_PX = 80;
const CLICK_HOLD_MS = 400;
const CLICK_OFFSET_PX = 12;

function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("unexpected byte answer");
}

function initialTocOpen(): boolean {
  try {
    const stored = localStorage.getItem(TOC_OPEN_KEY);
    if (stored === "1") return true;
    if (stored === "0") return false;
  } catch {
    // Storage refused: fall back to the window's width.
  }
  return window.innerWidth >= 900;
}

// The element a contents entry leads to: its chapter's section, or the element of its fragment inside it.
export function tocTarget(doc: Document, entry: TocEntry): HTMLElement | null {
  const section = doc.querySelector<HTMLElement>(`section.epub-chap[data-epub-chap="${entry.chapter}"]`);
  if (!section || !entry.fragment || section.id === entry.fragment) return section;
  const inner = Array.from(section.querySelectorAll<HTMLElement>("[id]")).find((el) => el.id === entry.fragment);
  return inner ?? section;
}

export function EpubView({ path, zoom = 1, onReady, onReadyError }: EpubViewProps) {
  const t = useTranslator();
  const [book, setBook] = useState<EpubBook | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const [tocOpen, setTocOpen] = useState(initialTocOpen);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const callbacks = useRef({ onReady, onReadyError });
  callbacks.current = { onReady, onReadyError };
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  // What the last frame load bound; undone on the next load and on unmount.
  const unbind = useRef<(() => void) | null>(null);
  const holdUntil = useRef(0);

  useEffect(() => {
    let live = true;
    const name = baseName(path);
    setBook(null);
    setFailure(null);
    setActive(0);
    (async () => {
      try {
        const built = await buildEpubBook(toBytes(await invokeCommand("read_file_bytes", { path })));
        if (!live) return;
        debugLog("epub rendered:", name, "htmlLen=", built.html.length, "toc=", built.toc.length);
        setBook(built);
      } catch (err) {
        if (!live) return;
        const message = err instanceof Error ? err.message : String(err);
        debugLog("epub FAILED:", name, message);
        setFailure(message);
        callbacks.current.onReadyError?.(message);
      }
    })();
    return () => {
      live = false;
    };
  }, [path]);

  useEffect(() => () => unbind.current?.(), []);

  const applyZoom = () => {
    const root = frameRef.current?.contentDocument?.documentElement;
    if (root) root.style.zoom = String(zoomRef.current);
  };
  useEffect(applyZoom, [zoom, book]);

  // The active entry stays in view in the contents list.
  useEffect(() => {
    const button = listRef.current?.querySelector<HTMLElement>(`[data-toc-index="${active}"]`);
    const list = listRef.current?.parentElement;
    if (!button || !list) return;
    const margin = 8;
    const top = button.offsetTop - list.offsetTop;
    if (top - margin < list.scrollTop) list.scrollTop = top - margin;
    else if (top + button.offsetHeight + margin > list.scrollTop + list.clientHeight) list.scrollTop = top + button.offsetHeight + margin - list.clientHeight;
  }, [active, tocOpen]);

  const onLoad = () => {
    unbind.current?.();
    unbind.current = null;
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc || !book) return;
    applyZoom();
    const undo: (() => void)[] = [bindReadingCopy(doc.body)];
    const scroller = () => (doc.scrollingElement ?? doc.documentElement) as HTMLElement;

    const saved = readViewState(path).scrollRatio;
    if (saved > 0) scroller().scrollTop = scrollTopFor(scroller(), saved);

    let recordTimer: ReturnType<typeof setTimeout> | null = null;
    const track = () => {
      if (book.toc.length === 0 || Date.now() < holdUntil.current) return;
      let found = -1;
      let firstWithTarget = -1;
      book.toc.forEach((entry, i) => {
        const target = tocTarget(doc, entry);
        if (!target) return;
        if (firstWithTarget < 0) firstWithTarget = i;
        if (target.getBoundingClientRect().top <= ACTIVE_LINE_PX) found = i;
      });
      const next = found >= 0 ? found : firstWithTarget;
      if (next >= 0) setActive(next);
    };
    const onScroll = () => {
      if (recordTimer !== null) clearTimeout(recordTimer);
      recordTimer = setTimeout(() => {
        const ratio = scrollRatioOf(scroller());
        writeViewState(path, { scrollRatio: ratio });
        recordReadingPosition(path, ratio, null);
      }, RECORD_DELAY_MS);
      track();
    };
    // A frame that runs no script calls no listener either, not even the page's: WebKit dispatches none of
    // its events. So the page looks at the frame's scroll position once per animation frame of its own,
    // which is also the coalescing the contents tracking wants.
    let lastTop = scroller().scrollTop;
    let frameRequest = 0;
    const watch = () => {
      const top = scroller().scrollTop;
      if (top !== lastTop) {
        lastTop = top;
        onScroll();
      }
      frameRequest = window.requestAnimationFrame(watch);
    };
    frameRequest = window.requestAnimationFrame(watch);
    const onResume = (e: Event) => {
      const detail = (e as CustomEvent<{ path?: unknown; ratio?: unknown }>).detail;
      if (!detail || detail.path !== path || typeof detail.ratio !== "number" || !Number.isFinite(detail.ratio)) return;
      scroller().scrollTop = scrollTopFor(scroller(), Math.min(1, Math.max(0, detail.ratio)));
    };
    window.addEventListener(RESUME_READING_EVENT, onResume);
    undo.push(() => {
      window.removeEventListener(RESUME_READING_EVENT, onResume);
      if (recordTimer !== null) clearTimeout(recordTimer);
      window.cancelAnimationFrame(frameRequest);
    });
    unbind.current = () => undo.forEach((f) => f());
    track();
    callbacks.current.onReady?.();
  };

  const go = (index: number) => {
    const doc = frameRef.current?.contentDocument;
    const entry = book?.toc[index];
    if (!doc || !entry) return;
    const target = tocTarget(doc, entry);
    if (!target) return;
    holdUntil.current = Date.now() + CLICK_HOLD_MS;
    const scroller = (doc.scrollingElement ?? doc.documentElement) as HTMLElement;
    scroller.scrollTop += target.getBoundingClientRect().top - CLICK_OFFSET_PX;
    setActive(index);
  };

  const toggleToc = (open: boolean) => {
    setTocOpen(open);
    try {
      localStorage.setItem(TOC_OPEN_KEY, open ? "1" : "0");
    } catch {
      // Not kept: the panel still follows this click.
    }
  };

  if (failure !== null) {
    return (
      <div className="epub-reader">
        <p className="epub-failure">
          {t("epubFailed")}：{failure}
        </p>
      </div>
    );
  }
  if (!book) return <div className="epub-reader epub-reader--loading">…</div>;
  const hasToc = book.toc.length > 0;
  return (
    <div className="epub-reader">
      {hasToc && tocOpen && (
        <nav id="vesk-epub-toc" className="epub-toc" aria-label={t("epubTocAria")}>
          <div className="epub-toc-header">
            <span>{t("epubToc")}</span>
            <button type="button" className="epub-toc-close" aria-label={t("epubTocHide")} title={t("epubTocHide")} onClick={() => toggleToc(false)}>
              ›
            </button>
          </div>
          <div className="epub-toc-scroll">
            <ol ref={listRef}>
              {book.toc.map((entry, i) => (
                <li key={i} data-toc-index={i} data-level={entry.level}>
                  <button
                    type="button"
                    className={i === active ? "is-active" : undefined}
                    aria-current={i === active ? "location" : undefined}
                    title={entry.label}
                    style={{ paddingLeft: 10 + (Math.min(entry.level, 6) - 1) * 14 }}
                    onClick={() => go(i)}
                  >
                    {entry.label}
                  </button>
                </li>
              ))}
            </ol>
          </div>
        </nav>
      )}
      {hasToc && !tocOpen && (
        <button type="button" className="epub-toc-toggle" title={t("epubTocShow")} onClick={() => toggleToc(true)}>
          ☷ {t("epubToc")}
        </button>
      )}
      <iframe
        ref={frameRef}
        className="epub-frame"
        title="epub"
        data-reading-copy="supported"
        data-vesk-highlightable=""
        sandbox="allow-same-origin"
        srcDoc={book.html}
        onLoad={onLoad}
      />
    </div>
  );
}
