import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { PDFPageProxy, RenderTask } from "pdfjs-dist/types/src/display/api";
import { toAssetUrl } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { useTranslator } from "../../document/language";
import { bindReadingCopy } from "../../document/readingCopy";
import { useScrollRestore } from "../../document/scrollRestore";
import { PdfFindBar } from "./PdfFindBar";
import { createRangedPdfSource } from "./pdfRange";
import { captureScrollAnchor, restoreScrollAnchor } from "./scrollAnchor";
import { quietTextWhileScrolling } from "./scrollQuiet";
import { attachTextLayerSelection } from "./textLayerSelection";
import { installPdfWorker, openPdfDocument, PdfPasswordCancelled, pdfjs, type PDFDocumentProxy, type PdfSource, type PdfWorker } from "./pdfjs";
import {
  MAX_RENDERED_PAGES,
  RENDER_BUDGET_PAGES,
  nearPages,
  nextPage,
  pagesToDrop,
  pdfSourceUrl,
  distanceToView,
  type PageBand,
  type Viewport,
} from "./pageWindow";
import { needsRerender, pdfRenderScale, RERENDER_DELAY_MS } from "./renderScale";
import { startWorker, takeEarlyPdfWorker, type StartedWorker } from "./earlyWorker";
import "./pdf.css";

installPdfWorker();

// A pdf.js worker for the next view: the one the loader started before this chunk was fetched, or else one
// started as this chunk loads, so that reading and compiling its script overlaps the view's mount and the
// file's first range instead of following them. Later views take the one their load started. Each view ends
// the worker it took.
let spareWorker: StartedWorker | null = takeEarlyPdfWorker() ?? startWorker();

interface TakenWorker {
  pdf: PdfWorker;
  own: Worker | null;
}

async function takeWorker(): Promise<TakenWorker | undefined> {
  const started = spareWorker ?? takeEarlyPdfWorker() ?? startWorker();
  spareWorker = null;
  if (!started) return undefined;
  if (await started.started) {
    try {
      return { pdf: pdfjs.PDFWorker.create({ port: started.worker }), own: started.worker };
    } catch (error) {
      started.worker.terminate();
      throw error;
    }
  }
  // A worker whose script did not load: pdf.js's own start tries again, and falls back to this thread.
  started.worker.terminate();
  return { pdf: new pdfjs.PDFWorker(), own: null };
}

export interface PdfViewWindowsProps {
  path: string;
  zoom?: number;
  generation?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

type CopyState = "loading" | "supported" | "unsupported" | "mixed";

const BOX_YIELD_EVERY = 12;
const TEXT_YIELD_EVERY = 8;
const TEXT_LAYER_SCALE = 2;

const yieldToLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface RenderJob {
  index: number;
  task: RenderTask | null;
  cancelled: boolean;
  // Settles when the page is drawn, fails or is called off.
  done: Promise<void>;
}

interface PageSlot {
  box: HTMLDivElement;
  baseWidth: number;
  baseHeight: number;
  canvas: HTMLCanvasElement | null;
  renderScale: number;
}

// pdf.js ends a worker it started itself; one it was handed as a port is ended here.
function endWorker(taken: TakenWorker | undefined): void {
  taken?.pdf.destroy();
  taken?.own?.terminate();
}

function shrink(canvas: HTMLCanvasElement): void {
  canvas.remove();
  canvas.width = 0;
  canvas.height = 0;
}

function cssPageWidth(scroller: HTMLElement, zoom: number): number {
  return Math.round(Math.max(160, scroller.clientWidth - 48) * zoom);
}

// The PDF view: pdf.js reads the file in ranges as it needs them, every page gets a box of its size, and only
// the pages near the visible area hold a canvas.
export function PdfViewWindows({ path, zoom = 1, generation = 0, onReady, onReadyError }: PdfViewWindowsProps) {
  const t = useTranslator();
  const rootRef = useRef<HTMLDivElement>(null);
  const scrollerRef = useRef<HTMLDivElement>(null);
  const pagesRef = useRef<HTMLDivElement>(null);
  const zoomRef = useRef(zoom);
  const callbacks = useRef({ onReady, onReadyError, t });
  callbacks.current = { onReady, onReadyError, t };
  // The running load's hooks for zoom and resize: lay out, then sharpen.
  const loadHooks = useRef<{ relayout: () => void; sharpenSoon: () => void } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copyState, setCopyState] = useState<CopyState>("loading");
  const [ask, setAsk] = useState<{ wrong: boolean } | null>(null);
  const answerRef = useRef<((password: string | null) => void) | null>(null);
  const [password, setPassword] = useState("");

  useScrollRestore(path, scrollerRef);

  useEffect(() => {
    const root = rootRef.current;
    return root ? bindReadingCopy(root) : undefined;
  }, []);

  useEffect(() => {
    const scroller = scrollerRef.current;
    const container = pagesRef.current;
    if (!scroller || !container) return;
    const abort = new AbortController();
    let ended = false;
    let doc: PDFDocumentProxy | null = null;
    let destroyTask: (() => Promise<void>) | null = null;
    let worker: TakenWorker | undefined;
    let reported = false;
    let ready = false;
    let listComplete = false;
    const slots: PageSlot[] = [];
    const near = new Set<number>();
    const queue = new Set<number>();
    const textBuilding = new Set<number>();
    const detachers: (() => void)[] = [];
    let current: RenderJob | null = null;
    let looping = false;
    let sharpenTimer: ReturnType<typeof setTimeout> | null = null;

    container.replaceChildren();
    setError(null);
    setCopyState("loading");
    setAsk(null);

    const view = (): Viewport => ({ scrollTop: scroller.scrollTop, height: scroller.clientHeight });
    const bands = (): PageBand[] => slots.map((s) => ({ top: s.box.offsetTop, height: s.box.offsetHeight }));

    const fail = (err: unknown) => {
      // The first failure is the one shown; what it brings down after it says nothing new.
      if (ended || reported) return;
      reported = true;
      const message = err instanceof Error ? err.message : String(err);
      const { t: tr, onReadyError: report } = callbacks.current;
      if (err instanceof PdfPasswordCancelled) setError(tr("pdfPasswordCancelled"));
      else setError(tr("openPdfFailed") + message);
      debugLog("pdf render FAILED:", message);
      if (ready) return;
      report?.(err instanceof PdfPasswordCancelled ? tr("pdfPasswordCancelled") : message);
    };

    const release = (index: number) => {
      const slot = slots[index];
      if (!slot || slot.canvas || current?.index === index || textBuilding.has(index) || !doc) return;
      doc.getPage(index + 1).then((p) => p.cleanup(), () => {});
    };

    const layout = () => {
      const width = cssPageWidth(scroller, zoomRef.current);
      for (const slot of slots) {
        const height = Math.round((width * slot.baseHeight) / slot.baseWidth);
        slot.box.style.width = `${width}px`;
        slot.box.style.height = `${height}px`;
        slot.box.style.setProperty("--total-scale-factor", String(width / slot.baseWidth));
      }
    };

    const drop = (index: number) => {
      const slot = slots[index];
      if (!slot?.canvas) return;
      shrink(slot.canvas);
      slot.canvas = null;
      slot.renderScale = 0;
      delete slot.box.dataset.renderScale;
      release(index);
    };

    const trim = (limit: number) => {
      for (const index of pagesToDrop(renderedPages(), near, bands(), view(), limit)) drop(index);
    };
    const renderedPages = () => slots.flatMap((s, i) => (s.canvas ? [i] : []));

    const checkReady = () => {
      if (ready || reported || !listComplete) return;
      const v = view();
      const shown = v.height > 0
        ? slots.some((s) => s.canvas && distanceToView({ top: s.box.offsetTop, height: s.box.offsetHeight }, v) === 0)
        : Boolean(slots[0]?.canvas);
      if (!shown) return;
      ready = true;
      debugLog("pdf ready:", path, `pages=${slots.length}`, "virtualized=true");
      callbacks.current.onReady?.();
    };

    const enqueue = (index: number) => {
      const slot = slots[index];
      if (!slot || current?.index === index) return;
      if (slot.canvas) {
        const wanted = pdfRenderScale(slot.baseWidth, slot.baseHeight, cssPageWidth(scroller, zoomRef.current), window.devicePixelRatio, RENDER_BUDGET_PAGES);
        if (!needsRerender(slot.renderScale, wanted)) return;
      }
      queue.add(index);
    };

    const renderPage = async (index: number) => {
      const slot = slots[index];
      let finish = () => {};
      const done = new Promise<void>((resolve) => (finish = resolve));
      const job: RenderJob = { index, task: null, cancelled: false, done };
      current = job;
      let canvas: HTMLCanvasElement | null = null;
      try {
        const page = await doc!.getPage(index + 1);
        if (ended || job.cancelled) return;
        const scale = pdfRenderScale(slot.baseWidth, slot.baseHeight, cssPageWidth(scroller, zoomRef.current), window.devicePixelRatio, RENDER_BUDGET_PAGES);
        const viewport = page.getViewport({ scale });
        canvas = document.createElement("canvas");
        canvas.width = Math.ceil(viewport.width);
        canvas.height = Math.ceil(viewport.height);
        if (!canvas.getContext("2d")) throw new Error(callbacks.current.t("openPdfFailed"));
        const first = !slot.canvas;
        if (first) {
          // Make room first, so the page never shows more canvases than it may keep.
          trim(MAX_RENDERED_PAGES - 1);
          slot.box.insertBefore(canvas, slot.box.firstChild);
        }
        job.task = page.render({ canvas, viewport });
        await job.task.promise;
        if (ended || job.cancelled) throw new pdfjs.RenderingCancelledException("page left the view");
        if (!first && slot.canvas) {
          slot.canvas.replaceWith(canvas);
          const old = slot.canvas;
          old.width = 0;
          old.height = 0;
        }
        slot.canvas = canvas;
        canvas = null;
        slot.renderScale = scale;
        slot.box.dataset.renderScale = String(scale);
        checkReady();
        trim(MAX_RENDERED_PAGES);
      } catch (err) {
        const cancelled = err instanceof pdfjs.RenderingCancelledException || ended || job.cancelled;
        if (!cancelled) fail(err);
      } finally {
        if (canvas) shrink(canvas);
        if (current === job) current = null;
        release(index);
        finish();
      }
    };

    const loop = async () => {
      if (looping) return;
      looping = true;
      try {
        while (!ended && queue.size > 0) {
          const index = nextPage(queue, bands(), view());
          if (index === null) break;
          queue.delete(index);
          if (!near.has(index)) continue;
          await renderPage(index);
        }
      } finally {
        looping = false;
      }
    };

    const updateNear = () => {
      if (ended) return;
      near.clear();
      for (const index of nearPages(bands(), view())) near.add(index);
      for (const index of [...queue]) if (!near.has(index)) queue.delete(index);
      if (current && !near.has(current.index)) {
        current.cancelled = true;
        current.task?.cancel();
      }
      for (const index of near) enqueue(index);
      trim(MAX_RENDERED_PAGES);
      checkReady();
      void loop();
    };

    const sharpenSoon = () => {
      if (sharpenTimer !== null) clearTimeout(sharpenTimer);
      sharpenTimer = setTimeout(() => {
        sharpenTimer = null;
        for (const index of renderedPages()) enqueue(index);
        void loop();
      }, RERENDER_DELAY_MS);
    };

    const relayout = () => {
      const anchor = captureScrollAnchor(scroller, container);
      layout();
      if (anchor) restoreScrollAnchor(scroller, container, anchor);
      updateNear();
    };
    loadHooks.current = { relayout, sharpenSoon };

    const onScroll = () => updateNear();
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const unquiet = quietTextWhileScrolling(scroller);
    let lastWidth = scroller.clientWidth;
    const resize = typeof ResizeObserver !== "undefined"
      ? new ResizeObserver(() => {
          if (scroller.clientWidth === lastWidth) return updateNear();
          lastWidth = scroller.clientWidth;
          relayout();
          sharpenSoon();
        })
      : null;
    resize?.observe(scroller);

    // Moving the window to a screen of another density wants sharper (or lighter) canvases.
    let density: MediaQueryList | null = null;
    const onDensity = () => {
      watchDensity();
      sharpenSoon();
    };
    const watchDensity = () => {
      density?.removeEventListener("change", onDensity);
      density = typeof window.matchMedia === "function" ? window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`) : null;
      density?.addEventListener("change", onDensity);
    };
    watchDensity();

    const prompt = (wrong: boolean) =>
      new Promise<string | null>((resolve) => {
        if (ended) return resolve(null);
        answerRef.current = resolve;
        setAsk({ wrong });
      });

    const buildTextLayers = async () => {
      let withText = 0;
      for (let index = 0; index < slots.length && !ended; index++) {
        const slot = slots[index];
        textBuilding.add(index);
        let layer: HTMLDivElement | null = null;
        try {
          const page: PDFPageProxy = await doc!.getPage(index + 1);
          const content = await page.getTextContent();
          if (ended) return;
          const hasText = content.items.some((item) => "str" in item && item.str.trim() !== "");
          slot.box.dataset.readingCopy = hasText ? "supported" : "unsupported";
          if (hasText) {
            layer = document.createElement("div");
            layer.className = "textLayer";
            slot.box.append(layer);
            const textLayer = new pdfjs.TextLayer({ textContentSource: content, container: layer, viewport: page.getViewport({ scale: TEXT_LAYER_SCALE }) });
            await textLayer.render();
            if (ended) return;
            detachers.push(attachTextLayerSelection(layer));
            withText++;
          }
        } catch (err) {
          if (ended) return;
          layer?.remove();
          slot.box.dataset.readingCopy = "unsupported";
          debugLog(`pdf textLayer failed p${index + 1}:`, err instanceof Error ? err.message : String(err));
        } finally {
          textBuilding.delete(index);
          release(index);
        }
        if ((index + 1) % TEXT_YIELD_EVERY === 0) await yieldToLoop();
      }
      if (ended) return;
      setCopyState(withText === 0 ? "unsupported" : withText === slots.length ? "supported" : "mixed");
    };

    const load = async () => {
      // Kept as soon as it is there, so that the clean-up ends it even when the load fails before using it.
      const taking = takeWorker().then((taken) => {
        worker = taken;
        if (ended) endWorker(taken);
        return taken;
      });
      let source: PdfSource;
      if (path.startsWith("http")) source = path;
      else {
        const url = pdfSourceUrl(toAssetUrl(path), generation, Date.now());
        source = await createRangedPdfSource(url, abort.signal, (err) => {
          fail(err);
          // Still opening: the open waits on ranges that will never come, so it is called off.
          if (destroyTask) void destroyTask();
          else abort.abort(err);
        });
      }
      const taken = await taking;
      if (ended) return;
      const opened = await openPdfDocument(source, { password: prompt, signal: abort.signal, worker: taken?.pdf });
      answerRef.current = null;
      setAsk(null);
      if (ended) {
        void opened.loadingTask.destroy();
        return;
      }
      doc = opened;
      destroyTask = () => opened.loadingTask.destroy().catch(() => {});
      for (let n = 1; n <= opened.numPages && !ended; n++) {
        const page = await opened.getPage(n);
        if (ended) return;
        const base = page.getViewport({ scale: 1 });
        const box = document.createElement("div");
        box.className = "pdf-page";
        box.dataset.page = String(n);
        box.dataset.baseWidth = String(base.width);
        box.dataset.baseHeight = String(base.height);
        container.append(box);
        slots.push({ box, baseWidth: base.width, baseHeight: base.height, canvas: null, renderScale: 0 });
        if (n === 1) {
          layout();
          updateNear();
          // pdf.js draws a page over animation frames, and the round trips that list the other pages would
          // hold those frames up: page 1 is drawn (or given up) before they start.
          if (current?.index === 0) await current.done;
          if (ended) return;
        }
        if (n % BOX_YIELD_EVERY === 0) {
          layout();
          updateNear();
          await yieldToLoop();
        }
      }
      if (ended) return;
      layout();
      listComplete = true;
      updateNear();
      await buildTextLayers();
    };

    load().catch(fail);

    return () => {
      ended = true;
      abort.abort(new Error("PDF load ended"));
      scroller.removeEventListener("scroll", onScroll);
      unquiet();
      resize?.disconnect();
      density?.removeEventListener("change", onDensity);
      if (sharpenTimer !== null) clearTimeout(sharpenTimer);
      queue.clear();
      answerRef.current?.(null);
      answerRef.current = null;
      if (current) {
        current.cancelled = true;
        current.task?.cancel();
      }
      for (const detach of detachers.splice(0)) detach();
      for (const slot of slots) if (slot.canvas) shrink(slot.canvas);
      container.replaceChildren();
      // The worker ends after its document, which still talks to it while it is destroyed.
      const taken = worker;
      void (destroyTask?.() ?? Promise.resolve()).finally(() => endWorker(taken));
      if (loadHooks.current?.relayout === relayout) loadHooks.current = null;
    };
  }, [path, generation]);

  useEffect(() => {
    if (zoomRef.current === zoom) return;
    zoomRef.current = zoom;
    loadHooks.current?.relayout();
    loadHooks.current?.sharpenSoon();
  }, [zoom]);

  const submit = () => {
    if (!password) return;
    const answer = answerRef.current;
    answerRef.current = null;
    setPassword("");
    setAsk(null);
    answer?.(password);
  };
  const onPasswordKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      const answer = answerRef.current;
      answerRef.current = null;
      setAsk(null);
      answer?.(null);
    }
  };

  const notice = error
    ? null
    : copyState === "unsupported"
      ? t("readingCopyNoTextLayer")
      : copyState === "mixed"
        ? t("readingCopySomePagesNoTextLayer")
        : null;

  return (
    <div className="pdf-view" ref={rootRef}>
      <div className="pdf-scroller" ref={scrollerRef} data-reading-copy={copyState}>
        {error && <div className="pdf-error">{error}</div>}
        {notice && <div className="pdf-notice">{notice}</div>}
        {ask && (
          <form
            className="pdf-password"
            onSubmit={(e) => {
              e.preventDefault();
              submit();
            }}
          >
            <div className="pdf-password-title">{t("pdfLocked")}</div>
            <div className="pdf-password-hint">{ask.wrong ? t("pdfPasswordWrong") : t("pdfLockedHint")}</div>
            <input
              type="password"
              autoFocus
              value={password}
              placeholder={t("pdfPasswordPlaceholder")}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={onPasswordKey}
            />
            <button type="submit">{t("unlock")}</button>
          </form>
        )}
        <div className="pdf-pages" ref={pagesRef} />
      </div>
      <PdfFindBar scrollerRef={scrollerRef} />
    </div>
  );
}
