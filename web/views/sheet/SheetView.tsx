import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { debugLog } from "../../base/debugLog";
import { fill } from "../../base/i18n";
import { fileExtension } from "../../base/paths";
import { bindReadingCopy } from "../../document/readingCopy";
import { useScrollRestore } from "../../document/scrollRestore";
import { useTranslator } from "../../document/language";
import type { OfficeViewHandle, OfficeViewProps } from "../../office/handle";
import { listPackageMedia } from "../../office/package/media";
import { isEncryptedOfficeFile } from "../../office/package/compoundFile";
import { isZip, readPackage } from "../../office/package/read";
import { openDocumentLink } from "../../office/links";
import { loadOfficeSource } from "../../office/source";
import { readWorkbookFidelity, type SheetDrawing, type SheetFidelity, type WorkbookFidelity } from "../../office/workbook/fidelity";
import type { CellEdit } from "../../office/workbook/patcher";
import { chartSvg } from "./chartSvg";
import { SheetClient } from "./sheetClient";
import type { PagePlan, SheetMeta } from "./sheetProtocol";
import { escapeHtml, PAGE_ROWS, type SheetLook, type TableLayout } from "./tableHtml";
import { typedValue } from "./typedValue";
import { readWpsCellImages } from "./wpsImages";
import { isOversizedBlob, isOversizedPicture } from "../../office/pictureSize";
import "./sheet.css";

export type SheetViewProps = OfficeViewProps;

interface Picture {
  name: string;
  url: string;
}

interface Loaded {
  sheets: SheetMeta[];
  model: WorkbookFidelity | null;
  drawingUrls: Map<string, string>;
  unplaced: Picture[];
  wps: Map<string, string>;
  active: number;
}

interface Commit {
  bytes: Uint8Array;
  edits: Map<string, CellEdit>;
  ext: string;
}

// The first read stops after this many rows, so the first page shows before the whole workbook is read.
const FIRST_ROWS = PAGE_ROWS + 1;

function lookOf(sheet: SheetFidelity): SheetLook {
  return {
    freeze: sheet.freeze,
    defaultColWidthPx: sheet.defaultColWidthPx,
    defaultRowHeightPx: sheet.defaultRowHeightPx,
    columns: sheet.columns,
    rows: sheet.rows,
    cells: sheet.cells,
    showGridLines: sheet.showGridLines,
    rightToLeft: sheet.rightToLeft,
    hasDrawings: sheet.drawings.length > 0,
  };
}

function shownSheets(sheets: SheetMeta[], model: WorkbookFidelity | null): SheetMeta[] {
  const shown = sheets.filter((s) => {
    const look = model?.sheets.get(s.name);
    return look ? look.visibility === "visible" : !s.hidden;
  });
  return shown.length ? shown : sheets;
}

function spacer(height: number, cols: number): string {
  return `<tr class="xlsx-spacer" style="height:${Math.round(height)}px"><td colspan="${cols}"></td></tr>`;
}

function drawingHtml(d: SheetDrawing, urls: Map<string, string>): string {
  const box = `left:${d.x + 16}px;top:${d.y + 16}px;width:${d.width}px;height:${d.height}px;z-index:${d.zIndex}`;
  if (d.kind === "image") {
    const url = urls.get(d.id);
    return url ? `<img class="xlsx-drawing xlsx-drawing-image" loading="lazy" alt="${escapeHtml(d.name)}" src="${escapeHtml(url)}" style="${box}">` : "";
  }
  if (d.kind === "chart") return `<div class="xlsx-drawing" style="${box}">${chartSvg(d.chart)}</div>`;
  const color = (c: string | null) => (c && /^#[0-9A-F]{6}$/i.test(c) ? c : "transparent");
  const border = `${d.borderWidth || 1}px solid ${color(d.border)}`;
  return `<div class="xlsx-drawing xlsx-drawing-shape" style="${box};background:${color(d.fill)};border:${border};border-radius:${d.radius}px">${escapeHtml(d.text).replace(/\n/g, "<br>")}</div>`;
}

export function SheetView({ path, sourceBytes, editing = false, onDirty, zoom = 1, generation = 0, onReady, onReadyError, handleRef }: SheetViewProps) {
  const t = useTranslator();
  const hostRef = useRef<HTMLDivElement | null>(null);
  const tableRef = useRef<HTMLDivElement | null>(null);
  const clientRef = useRef<SheetClient | null>(null);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [fullyRead, setFullyRead] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState(0);
  const [pageStart, setPageStart] = useState(0);
  const [layout, setLayout] = useState<TableLayout | null>(null);
  const baseRef = useRef<Uint8Array | null>(null);
  const readOriginalRef = useRef<(() => Promise<Uint8Array>) | null>(null);
  const editsRef = useRef(new Map<string, CellEdit>());
  const commitRef = useRef<Commit | null>(null);
  const pageRef = useRef<PagePlan | null>(null);
  const blockState = useRef<{ rendered: Set<number>; heights: Map<number, number>; pending: Set<number>; bodies: HTMLElement[]; planned: number[] }>({
    rendered: new Set(),
    heights: new Map(),
    pending: new Set(),
    bodies: [],
    planned: [],
  });
  const readyRef = useRef(false);
  const ext = fileExtension(path).toLowerCase();
  const callbacks = useRef({ onReady, onReadyError, onDirty });
  callbacks.current = { onReady, onReadyError, onDirty };
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const fullyReadRef = useRef(false);
  fullyReadRef.current = fullyRead;

  useScrollRestore(path, hostRef);

  const sheets = useMemo(() => (loaded ? shownSheets(loaded.sheets, loaded.model) : []), [loaded]);
  const sheetIndex = Math.min(selected, Math.max(0, sheets.length - 1));
  const sheet = sheets[sheetIndex] ?? null;
  const model = sheet && loaded?.model ? loaded.model.sheets.get(sheet.name) ?? null : null;
  const hasDrawings = !!model && model.drawings.length > 0;
  const total = sheet?.totalRows ?? 0;
  const pageSize = hasDrawings ? Math.max(PAGE_ROWS, total) : PAGE_ROWS;

  // Loading: a newer load cancels the older one and revokes its object URLs.
  useEffect(() => {
    let cancelled = false;
    const urls: string[] = [];
    const client = new SheetClient();
    clientRef.current = client;
    editsRef.current = new Map();
    commitRef.current = null;
    baseRef.current = null;
    readOriginalRef.current = null;
    readyRef.current = false;
    setLoaded(null);
    setFullyRead(false);
    setError(null);
    setSelected(0);
    setPageStart(0);
    setLayout(null);
    const objectUrl = (blob: Blob) => {
      const u = URL.createObjectURL(blob);
      urls.push(u);
      return u;
    };
    const fail = (err: unknown) => {
      if (cancelled) return;
      const text = err instanceof Error ? err.message : String(err);
      debugLog("xlsx FAILED:", text);
      setError(text);
      callbacks.current.onReadyError?.(text);
    };
    (async () => {
      const t0 = performance.now();
      const phases: string[] = [];
      const lap = (what: string) => phases.push(`${what}=${Math.round(performance.now() - t0)}`);
      const source = await loadOfficeSource({ path, revision: generation, sourceBytes, changedMessage: t("officeSourceChanged") });
      if (cancelled) return;
      lap("source");
      readOriginalRef.current = source.readOriginal;
      baseRef.current = source.original;
      const bytes = source.bytes;
      if (isEncryptedOfficeFile(bytes)) throw new Error("the workbook is encrypted with a password");
      let previewShown: () => void = () => {};
      const previewPromise = new Promise<void>((resolve) => (previewShown = resolve));
      // The worker's own copy of the package is moved to it, not copied a second time on the way.
      const workerBytes = bytes.slice();
      const loadedPromise = client.request<"loaded">({ type: "load", bytes: workerBytes, ext, firstRows: FIRST_ROWS, firstPage: null }, (preview) => {
        previewShown();
        lap("preview");
        if (cancelled || !preview.layout) return;
        const first = shownSheets(preview.sheets, null)[0];
        pageRef.current = { sheet: preview.sheets[preview.activeTab]?.name ?? first?.name ?? "", pageStart: 0, rowLimit: PAGE_ROWS };
        paintLayout(preview.layout, preview.blocks);
      }, [workerBytes.buffer]);
      // The look model is synchronous work on the page: it starts once the first rows are painted (or the
      // read ended without them), so it never holds back the first page.
      await Promise.race([previewPromise, loadedPromise.then(() => undefined, () => undefined)]);
      await new Promise((resolve) => setTimeout(resolve, 16));
      if (cancelled) return;
      const modelPromise: Promise<WorkbookFidelity | null> =
        ext === "xlsx" || ext === "xlsm"
          ? readWorkbookFidelity(bytes, source.mediaUrl).catch((err) => {
              debugLog("xlsx fidelity unavailable:", err instanceof Error ? err.message : String(err));
              return null;
            })
          : Promise.resolve(null);
      const wpsPromise = Promise.resolve()
        .then(() => readWpsCellImages(bytes))
        .then(async (images) => {
          debugLog("xlsx wps cell images:", images.size);
          const urls = new Map<string, string>();
          for (const [name, blob] of images) if (!(await isOversizedBlob(blob))) urls.set(name, objectUrl(blob));
          return urls;
        })
        .catch((err) => {
          debugLog("xlsx wps cell images unavailable:", err instanceof Error ? err.message : String(err));
          return new Map<string, string>();
        });
      const loadedAnswer = await loadedPromise;
      if (cancelled) return;
      lap("loaded");
      debugLog("xlsx rendered:", loadedAnswer.sheets.length);
      const model = await modelPromise;
      const wps = await wpsPromise;
      if (cancelled) return;
      const drawingUrls = new Map<string, string>();
      let unplaced: Picture[] = [];
      if (model) {
        for (const s of model.sheets.values()) {
          for (const d of s.drawings) {
            if (d.kind !== "image") continue;
            if (d.url) drawingUrls.set(d.id, d.url);
            else if (!isOversizedPicture(d.bytes)) drawingUrls.set(d.id, objectUrl(new Blob([d.bytes as BlobPart], { type: d.mime })));
            else debugLog("xlsx picture left out, over 64 megapixels:", d.mediaPath);
          }
          await client.request<"done">({ type: "look", sheet: s.name, look: lookOf(s) });
        }
        unplaced = model.unplacedImages
          .filter((i) => i.url || !isOversizedPicture(i.bytes))
          .map((i) => ({ name: i.name, url: i.url ?? objectUrl(new Blob([i.bytes as BlobPart], { type: i.mime })) }));
        debugLog("xlsx fidelity:", model.sheets.size, [...model.sheets.values()].reduce((n, s) => n + s.drawings.length, 0));
      } else if (isZip(bytes)) {
        try {
          for (const m of listPackageMedia(readPackage(bytes), "xl/media/")) if (!(await isOversizedBlob(m.blob))) unplaced.push({ name: m.name, url: objectUrl(m.blob) });
        } catch {
          unplaced = [];
        }
      }
      if (cancelled) return;
      const shown = shownSheets(loadedAnswer.sheets, model);
      let active = shown.findIndex((s) => s.name === loadedAnswer.sheets[loadedAnswer.activeTab]?.name);
      if (model?.activeSheetName) {
        const i = shown.findIndex((s) => s.name === model.activeSheetName);
        if (i >= 0) active = i;
      }
      setSelected(Math.max(0, active));
      setLoaded({ sheets: loadedAnswer.sheets, model, drawingUrls, unplaced, wps, active: Math.max(0, active) });
      setFullyRead(true);
      lap("ready");
      debugLog("xlsx open timings:", ...phases, "| worker:", loadedAnswer.timings ?? "");
    })().catch(fail);
    return () => {
      cancelled = true;
      client.dispose();
      if (clientRef.current === client) clientRef.current = null;
      for (const u of urls) URL.revokeObjectURL(u);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, generation, sourceBytes]);

  // Sets the table in one step: rendered blocks as their rows, the others as spacers of their height.
  const paintLayout = useCallback((next: TableLayout, firstBlocks: string[]) => {
    const holder = tableRef.current;
    if (!holder) return;
    const state = blockState.current;
    state.rendered = new Set();
    state.heights = new Map();
    state.pending = new Set();
    const body = next.blocks
      .map((b, i) => {
        const html = firstBlocks[i];
        if (html !== undefined) state.rendered.add(i);
        return `<tbody data-block="${i}">${html ?? spacer(b.height, next.shownCols)}</tbody>`;
      })
      .join("");
    holder.innerHTML = next.tableOpen + next.colgroup + next.head + body + "</table>";
    state.bodies = Array.from(holder.querySelectorAll<HTMLElement>("tbody[data-block]"));
    state.planned = next.blocks.map((b) => b.height);
    for (const i of state.rendered) state.heights.set(i, state.bodies[i].offsetHeight);
    setLayout(next);
    afterRender(holder);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const afterRender = (root: HTMLElement) => {
    for (const cv of Array.from(root.querySelectorAll<HTMLElement>(".cv"))) {
      if (editingRef.current && fullyReadRef.current) cv.setAttribute("contenteditable", "true");
      else cv.removeAttribute("contenteditable");
    }
    const wps = loadedRef.current?.wps;
    if (wps?.size) {
      for (const cell of Array.from(root.querySelectorAll<HTMLElement>("[data-dispimg]"))) {
        const url = wps.get(cell.getAttribute("data-dispimg") ?? "");
        const cv = cell.querySelector(".cv");
        if (!url || !cv) continue;
        const img = document.createElement("img");
        img.loading = "lazy";
        img.src = url;
        img.className = "xlsx-cell-image";
        cv.replaceChildren(img);
      }
    }
  };
  const loadedRef = useRef<Loaded | null>(null);
  loadedRef.current = loaded;

  // The shown page, laid out by the worker once the whole workbook and the look model are known.
  useEffect(() => {
    const client = clientRef.current;
    if (!client || !loaded || !sheet) return;
    let cancelled = false;
    const page: PagePlan = { sheet: sheet.name, pageStart, rowLimit: pageSize };
    pageRef.current = page;
    (async () => {
      const { layout: next } = await client.request<"layout">({ type: "layout", page });
      if (cancelled) return;
      const near = next.blocks.map((_, i) => i).slice(0, 5);
      const { html } = await client.request<"blocks">({ type: "blocks", page, indexes: near });
      if (cancelled) return;
      const first: string[] = [];
      near.forEach((i, k) => (first[i] = html[k]));
      paintLayout(next, first);
      refreshBlocks();
      if (!readyRef.current) {
        readyRef.current = true;
        requestAnimationFrame(() => {
          if (cancelled) return;
          if (hostRef.current?.querySelector("[data-addr]")) callbacks.current.onReady?.();
          else callbacks.current.onReadyError?.("xlsx-dom-empty");
        });
      }
    })().catch((err) => {
      if (!cancelled) {
        const text = err instanceof Error ? err.message : String(err);
        debugLog("xlsx FAILED:", text);
        setError(text);
        callbacks.current.onReadyError?.(text);
      }
    });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, sheet?.name, pageStart, pageSize]);

  // Blocks near the view (two screens either way) hold their rows; the others are spacers of their height.
  const refreshBlocks = useCallback(() => {
    const host = hostRef.current;
    const holder = tableRef.current;
    const client = clientRef.current;
    const page = pageRef.current;
    if (!host || !holder || !client || !page) return;
    const state = blockState.current;
    const view = host.clientHeight || 800;
    const top = host.scrollTop - 2 * view;
    const bottom = host.scrollTop + 3 * view;
    const bodies = state.bodies;
    if (!bodies.length) return;
    // Block positions come from their heights (measured once rendered, else planned), so a scroll reads one
    // box from the layout, not every block's.
    const firstTop = bodies[0].getBoundingClientRect().top - host.getBoundingClientRect().top + host.scrollTop;
    const focused = document.activeElement?.closest?.("tbody[data-block]");
    const want: number[] = [];
    const cols = Number(holder.querySelector("colgroup")?.children.length ?? 1);
    let y0 = firstTop;
    for (let i = 0; i < bodies.length; i++) {
      const h = state.heights.get(i) ?? state.planned[i] ?? 0;
      const y1 = y0 + h;
      const near = y1 >= top && y0 <= bottom;
      if (near && !state.rendered.has(i) && !state.pending.has(i)) want.push(i);
      if (!near && state.rendered.has(i) && bodies[i] !== focused) {
        bodies[i].innerHTML = spacer(h, cols);
        state.rendered.delete(i);
      }
      y0 = y1;
    }
    if (!want.length) return;
    for (const i of want) state.pending.add(i);
    void client
      .request<"blocks">({ type: "blocks", page, indexes: want })
      .then(({ html }) => {
        if (pageRef.current !== page) return;
        want.forEach((i, k) => {
          state.pending.delete(i);
          const tb = holder.querySelector<HTMLElement>(`tbody[data-block="${i}"]`);
          if (!tb) return;
          tb.innerHTML = html[k];
          state.rendered.add(i);
          afterRender(tb);
          state.heights.set(i, tb.offsetHeight);
        });
      })
      .catch(() => {
        for (const i of want) state.pending.delete(i);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        refreshBlocks();
      });
    };
    host.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      host.removeEventListener("scroll", onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [refreshBlocks]);

  // Edit mode: every value span is editable; outside it the reading copy is bound.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    host.setAttribute("data-reading-copy", editing ? "editing" : "supported");
    for (const cv of Array.from(host.querySelectorAll<HTMLElement>(".cv"))) {
      if (editing && fullyRead) cv.setAttribute("contenteditable", "true");
      else cv.removeAttribute("contenteditable");
    }
    if (!editing) return bindReadingCopy(host);
    return undefined;
  }, [editing, fullyRead, layout]);

  const onInput = useCallback((e: React.FormEvent<HTMLDivElement>) => {
    const cv = (e.target as HTMLElement).closest?.(".cv") as HTMLElement | null;
    const cell = cv?.closest("[data-addr]");
    const page = pageRef.current;
    const client = clientRef.current;
    if (!cv || !cell || !page || !client || !editingRef.current || !fullyReadRef.current) return;
    const address = cell.getAttribute("data-addr")!;
    const text = cv.innerText.replace(/\n$/, "");
    const typed = typedValue(text);
    const edit: CellEdit = { sheetName: page.sheet, address, kind: typed.kind, value: typed.value };
    editsRef.current.set(page.sheet + "\u0000" + address, edit);
    void client.request<"done">({ type: "edit", sheet: page.sheet, address, kind: typed.kind, value: typed.value }).catch(() => {});
    debugLog("xlsx input:", address, JSON.stringify(text.slice(0, 40)));
    callbacks.current.onDirty?.();
  }, []);

  const onMouseDown = useCallback((e: React.MouseEvent<HTMLDivElement>) => {
    if (!editingRef.current) return;
    const target = e.target as HTMLElement;
    if (target.closest(".cv")) return;
    const cv = target.closest("td,th")?.querySelector<HTMLElement>(".cv");
    if (!cv) return;
    e.preventDefault();
    cv.focus();
    const range = document.createRange();
    range.selectNodeContents(cv);
    range.collapse(false);
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
  }, []);

  // Links: web and mail addresses open outside (never in a web view); a place in the workbook selects its sheet.
  const onClick = useCallback(
    (e: React.MouseEvent<HTMLDivElement>) => {
      const target = e.target as HTMLElement;
      const a = target.closest("a");
      if (a) {
        e.preventDefault();
        if (!editingRef.current) openDocumentLink(a.getAttribute("href") ?? "");
        return;
      }
      const link = target.closest(".sheet-link");
      if (link && !editingRef.current) {
        const m = /^#'?((?:[^'!]|'')+)'?!/.exec(link.getAttribute("data-target") ?? "");
        const i = m ? sheets.findIndex((s) => s.name === m[1].replace(/''/g, "'")) : -1;
        if (i >= 0) {
          setSelected(i);
          setPageStart(0);
        }
      }
    },
    [sheets],
  );

  // The save flow's handle.
  useEffect(() => {
    if (!handleRef) return;
    const handle: OfficeViewHandle = {
      getOriginalBytes: async () => {
        if (baseRef.current) return baseRef.current.slice();
        return readOriginalRef.current ? await readOriginalRef.current() : null;
      },
      getXlsxBytes: async (format: string, rebaseline = true) => {
        const client = clientRef.current;
        if (!client || !loadedRef.current) return null;
        const bookType = format === "xls" || format === "xlsm" ? format : "xlsx";
        const sourceType = ext;
        const base = baseRef.current ?? (readOriginalRef.current ? await readOriginalRef.current() : null);
        const copy = new Map(editsRef.current);
        const edits = [...copy.values()];
        let bytes: Uint8Array;
        if (bookType === sourceType && base && edits.length === 0) bytes = base.slice();
        else {
          const answer = await client.request<"written">({ type: "write", bookType, sourceType, base: bookType === sourceType ? base : null, edits: bookType === sourceType ? edits : [] });
          for (const line of answer.log) debugLog(line);
          bytes = answer.bytes;
        }
        if (bookType !== sourceType) return bytes;
        commitRef.current = { bytes, edits: copy, ext: sourceType };
        if (rebaseline) adopt(bytes);
        return bytes;
      },
      acceptSavedBytes: (bytes: Uint8Array) => {
        const commit = commitRef.current;
        if (!commit || commit.bytes !== bytes || commit.ext !== fileExtension(path).toLowerCase()) return false;
        adopt(bytes);
        return true;
      },
    };
    const adopt = (bytes: Uint8Array) => {
      const commit = commitRef.current;
      baseRef.current = bytes;
      if (commit) for (const [key, edit] of commit.edits) if (editsRef.current.get(key) === edit) editsRef.current.delete(key);
      commitRef.current = null;
    };
    handleRef(handle);
    return () => handleRef(null);
  }, [handleRef, ext, path]);

  const pages = total > pageSize ? Math.ceil(total / pageSize) : 1;
  const goTo = (start: number) => {
    setPageStart(start);
    hostRef.current?.scrollTo({ top: 0 });
  };
  const drawings = hasDrawings && model ? [...model.drawings].sort((a, b) => a.zIndex - b.zIndex) : [];
  const stageMin = drawings.reduce((m, d) => ({ w: Math.max(m.w, d.x + d.width + 32), h: Math.max(m.h, d.y + d.height + 32) }), { w: 0, h: 0 });

  if (error) {
    return (
      <div className="xlsx-host xlsx-error" role="alert">
        {t("openSheetFailed")}
        {error}
      </div>
    );
  }

  return (
    <div
      ref={hostRef}
      className={"xlsx-host" + (editing ? " editing" : "")}
      style={{ zoom }}
      data-reading-copy={editing ? "editing" : "supported"}
      onInput={onInput}
      onMouseDown={onMouseDown}
      onClick={onClick}
    >
      {!layout && <div className="xlsx-opening">{t("openingSheet")}</div>}
      {sheets.length > 1 && (
        <div className="xlsx-tabs" role="tablist" aria-label="工作表" data-reading-copy-ignore>
          {sheets.map((s, i) => {
            const color = loaded?.model?.sheets.get(s.name)?.tabColor;
            return (
              <button
                key={s.name}
                role="tab"
                aria-selected={i === sheetIndex}
                className={i === sheetIndex ? "active" : ""}
                data-sheet-index={i}
                data-sheet-name={s.name}
                style={color ? { borderBottom: `3px solid ${color}` } : undefined}
                onClick={() => {
                  setSelected(i);
                  goTo(0);
                }}
              >
                {s.name}
              </button>
            );
          })}
        </div>
      )}
      {fullyRead && pages > 1 && (
        <div className="xlsx-paging" data-reading-copy-ignore>
          <button disabled={pageStart === 0} onClick={() => goTo(Math.max(0, pageStart - pageSize))}>
            {t("sheetPreviousRows")}
          </button>
          <select aria-label={t("sheetRowRange")} title={t("sheetRowRange")} value={pageStart} onChange={(e) => goTo(Number(e.target.value))}>
            {Array.from({ length: pages }, (_, p) => (
              <option key={p} value={p * pageSize}>
                {fill(t("sheetRowsRange"), { start: p * pageSize + 1, end: Math.min(total, (p + 1) * pageSize), total })}
              </option>
            ))}
          </select>
          <button disabled={pageStart + pageSize >= total} onClick={() => goTo(pageStart + pageSize)}>
            {t("sheetNextRows")}
          </button>
        </div>
      )}
      {fullyRead && pages <= 1 && layout?.truncated && <div className="xlsx-note">{fill(t("sheetTruncated"), { n: layout.lastRow - layout.firstRow + 1 })}</div>}
      <div className="xlsx-sheet-stage" data-sheet-index={sheetIndex} data-sheet-name={sheet?.name ?? ""} style={drawings.length ? { minWidth: stageMin.w, minHeight: stageMin.h } : undefined}>
        <div ref={tableRef} className="xlsx-table" />
        {drawings.length > 0 && (
          <div
            className="xlsx-drawing-layer"
            data-reading-copy-ignore
            dangerouslySetInnerHTML={{ __html: drawings.map((d) => drawingHtml(d, loaded!.drawingUrls)).join("") }}
          />
        )}
      </div>
      {!!loaded?.unplaced.length && (
        <div className="xlsx-unplaced">
          <div className="xlsx-unplaced-label">{fill(t("embeddedImagesN"), { n: loaded.unplaced.length })}</div>
          {loaded.unplaced.map((p) => (
            <img key={p.url} loading="lazy" alt={p.name} src={p.url} />
          ))}
        </div>
      )}
    </div>
  );
}
