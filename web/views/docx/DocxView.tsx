import { useCallback, useEffect, useRef, useState } from "react";
import { debugLog } from "../../base/debugLog";
import { useTranslator } from "../../document/language";
import { takeHeldRead } from "../../document/prefetch";
import { bindReadingCopy } from "../../document/readingCopy";
import { useScrollRestore } from "../../document/scrollRestore";
import type { OfficeCommit, OfficeViewProps } from "../../office/handle";
import { openDocumentLink } from "../../office/links";
import { checkedPackageBytes } from "../../office/package/checked";
import { isCompoundFile } from "../../office/package/compoundFile";
import { readPackage } from "../../office/package/read";
import { loadOfficeSource } from "../../office/source";
import { applyDocxFidelity } from "./applyFidelity";
import { writeDocxEdits } from "./commit";
import { readDocxFidelity, type DocxFidelity } from "./fidelity";
import { readLegacyDocText } from "./legacy/doc";
import { paginateDocx, startPagination } from "./paginate";
import { renderDocx, replaceSymbolGlyphsIn } from "./render";
import { diffSnapshot, takeSnapshot, type EditSnapshot } from "./snapshot";
import "./docx.css";

export type DocxViewProps = OfficeViewProps;

const nextFrame = () => new Promise<void>((resolve) => {
  const timer = setTimeout(resolve, 100);
  requestAnimationFrame(() => {
    clearTimeout(timer);
    resolve();
  });
});

// Laying the page out first makes it ask for the fonts it uses, so that `ready` covers them; no frame is
// waited for after that, since measuring lays the page out again with the fonts that came.
async function fontsSettled(paper: HTMLElement): Promise<void> {
  void paper.offsetHeight;
  const fonts = (paper.ownerDocument as Document & { fonts?: FontFaceSet }).fonts;
  await Promise.race([fonts?.ready ?? Promise.resolve(), new Promise((r) => setTimeout(r, 2000))]);
}

// Floating pictures that docx-preview sized to almost nothing inside a positioned box keep their own size.
// `within` narrows the pictures looked at to what was just added; their boxes are looked for up to `root`.
function releaseClampedImages(root: HTMLElement, within: readonly ParentNode[] = [root]): void {
  const view = root.ownerDocument.defaultView!;
  for (const img of within.flatMap((n) => Array.from(n.querySelectorAll<HTMLImageElement>("img")))) {
    let positioned = false;
    let el: HTMLElement | null = img.parentElement;
    for (let i = 0; i < 4 && el && el !== root; i++, el = el.parentElement) {
      if (["absolute", "relative", "fixed"].includes(view.getComputedStyle(el).position)) positioned = true;
    }
    const w = parseFloat(img.style.width);
    const h = parseFloat(img.style.height);
    if (positioned && ((Number.isFinite(w) && w <= 0.5) || (Number.isFinite(h) && h <= 0.5))) {
      img.style.maxWidth = "none";
      img.style.maxHeight = "none";
    }
  }
}

// How many further sections join the page in one frame once the first page shows: small enough that the
// page answers between them, large enough that a long document is soon complete.
const SECTIONS_PER_FRAME = 4;

// The sections after the first, taken out of the rendered tree so the first page can be laid out, cut and
// painted alone; `restore` puts them back, in order, a few at a time. Null when there is nothing to hold back
// or the sections are not one run of siblings (then the document is shown whole).
function holdBackLaterSections(root: HTMLElement): { first: HTMLElement; restore(count: number): HTMLElement[] } | null {
  const sections = Array.from(root.querySelectorAll<HTMLElement>("section.docx"));
  if (sections.length < 2 || sections.some((s) => s.hasAttribute("data-vesk-docx-page"))) return null;
  for (let i = 1; i < sections.length; i++) if (sections[i - 1].nextElementSibling !== sections[i]) return null;
  const [first, ...later] = sections;
  const mark = root.ownerDocument.createComment("later sections");
  first.after(mark);
  for (const s of later) s.remove();
  let next = 0;
  return {
    first,
    restore(count) {
      const batch = later.slice(next, next + count);
      next += batch.length;
      mark.before(...batch);
      if (next === later.length) mark.remove();
      return batch;
    },
  };
}

export function DocxView({ path, sourceBytes, editing = false, onDirty, zoom = 1, generation = 0, onReady, onReadyError, handleRef }: DocxViewProps) {
  const t = useTranslator();
  const stageRef = useRef<HTMLDivElement>(null);
  const paperRef = useRef<HTMLDivElement>(null);
  const [loading, setLoading] = useState(true);
  // The first page shows while the rest of the document is still joining it; editing waits for the whole.
  const [firstPageShown, setFirstPageShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [legacyText, setLegacyText] = useState<string | null>(null);
  const base = useRef<Uint8Array | null>(null);
  const readOriginal = useRef<(() => Promise<Uint8Array>) | null>(null);
  const snapshot = useRef<EditSnapshot | null>(null);
  const pending = useRef<{ bytes: Uint8Array; snapshot: EditSnapshot } | null>(null);
  const callbacks = useRef({ onReady, onReadyError, onDirty });
  callbacks.current = { onReady, onReadyError, onDirty };

  useEffect(() => {
    let cancelled = false;
    const paper = paperRef.current!;
    paper.replaceChildren();
    setLoading(true);
    setFirstPageShown(false);
    setError(null);
    setLegacyText(null);
    base.current = null;
    readOriginal.current = null;
    snapshot.current = null;
    pending.current = null;
    // The open flow's early read of this file, when it started one; a restored draft's bytes come first.
    const early = sourceBytes ? null : takeHeldRead<Uint8Array | null>(path);
    (async () => {
      try {
        const source = await loadOfficeSource({ path, revision: generation, sourceBytes, early, changedMessage: t("officeSourceChanged") });
        if (cancelled) return;
        readOriginal.current = () => source.readOriginal();
        if (isCompoundFile(source.bytes)) {
          const text = readLegacyDocText(source.bytes);
          debugLog("docx legacy text:", text.length, "characters");
          setLegacyText(text);
          setLoading(false);
          requestAnimationFrame(() => callbacks.current.onReady?.());
          return;
        }
        // docx-preview never parses the file itself: it gets a package made from parts that passed the
        // package reader's checks (entry count, names, sizes, CRC), since it would inflate without limits.
        // The fidelity model reads its parts from the same opened package.
        const pkg = readPackage(source.bytes);
        const rendering = checkedPackageBytes(pkg);
        base.current = source.original;
        const fidelity: Promise<DocxFidelity | null> = readDocxFidelity(source.bytes, pkg).catch((err) => {
          debugLog("docx fidelity analysis skipped:", String(err));
          return null;
        });
        const rendered = await renderDocx(rendering, source.mediaUrl);
        if (cancelled) return;
        // The whole document is finished off the page (glyphs, fidelity model), then shown from its first
        // section: the first page is laid out, cut and painted before the rest is laid out at all.
        const staging = paper.ownerDocument.createElement("div");
        staging.append(...rendered.nodes);
        replaceSymbolGlyphsIn(staging);
        const model = await fidelity;
        if (cancelled) return;
        const fidelityCounts = model ? applyDocxFidelity(staging, model) : null;
        const held = holdBackLaterSections(staging);
        paper.replaceChildren(...Array.from(staging.childNodes));
        releaseClampedImages(paper);
        await fontsSettled(paper);
        if (cancelled) return;
        let pages;
        if (held) {
          const pagination = startPagination();
          pagination.paginate([held.first]);
          setFirstPageShown(true);
          for (;;) {
            // Two frames: the first paints what is there, the second's work comes after that paint.
            await nextFrame();
            await nextFrame();
            if (cancelled) return;
            const batch = held.restore(SECTIONS_PER_FRAME);
            if (batch.length === 0) break;
            releaseClampedImages(paper, batch);
            pagination.paginate(batch);
          }
          pages = pagination.counts;
        } else {
          pages = paginateDocx(paper);
        }
        debugLog("docx rendered:", JSON.stringify({ fidelity: fidelityCounts, pages, lazyPictures: rendered.pictures }));
        setLoading(false);
        callbacks.current.onReady?.();
      } catch (err) {
        if (cancelled) return;
        const message = err instanceof Error ? err.message : String(err);
        debugLog("docx render FAILED:", message);
        paper.replaceChildren();
        setError(message);
        setLoading(false);
        callbacks.current.onReadyError?.(message);
      }
    })();
    return () => {
      cancelled = true;
    };
    // The translator changes with the language only; a new language does not reload the document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, generation, sourceBytes]);

  const editable = editing && legacyText === null && !loading && error === null;
  useEffect(() => {
    const paper = paperRef.current;
    if (!paper) return;
    paper.contentEditable = editable ? "true" : "false";
    if (editable && !snapshot.current) snapshot.current = takeSnapshot(paper);
  }, [editable]);

  // Reading copy while reading; the scroll position per path.
  useEffect(() => {
    const stage = stageRef.current;
    if (!stage || editing) return;
    return bindReadingCopy(stage);
  }, [editing]);
  useScrollRestore(path, stageRef);

  // On a touch screen the pages shrink to the stage's width.
  const [fit, setFit] = useState(1);
  useEffect(() => {
    const stage = stageRef.current;
    const paper = paperRef.current;
    if (!stage || !paper || loading || !window.matchMedia?.("(pointer: coarse)").matches) return;
    const measure = () => {
      const first = paper.querySelector<HTMLElement>("section.docx");
      const width = first?.offsetWidth ?? 0;
      const room = stage.clientWidth - 12;
      setFit(width > room && room > 0 ? room / width : 1);
    };
    measure();
    const resize = new ResizeObserver(measure);
    resize.observe(stage);
    const mutations = new MutationObserver(measure);
    mutations.observe(paper, { childList: true, subtree: true });
    return () => {
      resize.disconnect();
      mutations.disconnect();
    };
  }, [loading]);

  const onInput = useCallback(() => callbacks.current.onDirty?.(), []);
  // A document's links never navigate this page: external ones go to the system's handler.
  const onClick = useCallback(
    (e: React.MouseEvent) => {
      const anchor = (e.target as Element).closest?.("a");
      if (!anchor) return;
      e.preventDefault();
      const href = anchor.getAttribute("href");
      if (!editing && href) openDocumentLink(href);
    },
    [editing],
  );

  const commitEdits = useCallback(async (rebaseline = true): Promise<OfficeCommit | null> => {
    const paper = paperRef.current;
    const snap = snapshot.current;
    if (!snap || !paper) return null;
    const diff = diffSnapshot(snap, paper);
    if (!diff.structural && diff.edits.length === 0) return null;
    const baseBytes = base.current ?? (readOriginal.current ? await readOriginal.current() : null);
    if (!baseBytes) return null;
    if (diff.structural) {
      debugLog("docx edit rejected: DOM structure changed");
      return { bytes: baseBytes, baseBytes, applied: 0, failed: 1 };
    }
    const result = writeDocxEdits(baseBytes, diff.edits);
    if (result.failed > 0) return { bytes: baseBytes, baseBytes, applied: 0, failed: result.failed };
    const next = takeSnapshot(paper);
    if (rebaseline) {
      base.current = result.bytes;
      snapshot.current = next;
    } else {
      pending.current = { bytes: result.bytes, snapshot: next };
    }
    debugLog("docx edits written:", result.applied);
    return { bytes: result.bytes, baseBytes, applied: result.applied, failed: 0 };
  }, []);

  const acceptSavedBytes = useCallback((bytes: Uint8Array): boolean => {
    const p = pending.current;
    if (!p || p.bytes !== bytes) return false;
    base.current = p.bytes;
    snapshot.current = p.snapshot;
    pending.current = null;
    return true;
  }, []);

  useEffect(() => {
    if (!handleRef) return;
    handleRef({ commitEdits, acceptSavedBytes });
    return () => handleRef(null);
  }, [handleRef, commitEdits, acceptSavedBytes]);

  return (
    <div ref={stageRef} className="vesk-docx-stage" data-reading-copy={editing ? "editing" : "supported"}>
      <div className="vesk-docx-zoom" style={{ zoom: zoom * fit } as React.CSSProperties}>
      {loading && !firstPageShown && <div className="vesk-docx-status">{t("openingWord")}</div>}
      {error !== null && (
        <div className="vesk-docx-status" role="alert">
          {t("openWordFailed")}
          <span className="vesk-docx-error">{error}</span>
        </div>
      )}
      {legacyText !== null && (
        <>
          <div className="vesk-docx-status">{t("oldDocNote")}</div>
          <div className="vesk-docx-legacy">{legacyText}</div>
        </>
      )}
      <div ref={paperRef} className="vesk-docx-paper" onInput={onInput} onClick={onClick} hidden={legacyText !== null || error !== null} />
      </div>
    </div>
  );
}
