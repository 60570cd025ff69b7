import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import JSZip from "jszip";
import { init } from "pptx-preview";
import { toAssetUrl, withRevisionTag } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { openExternalUrl } from "../../base/opener";
import { fill } from "../../base/i18n";
import { useTranslator } from "../../document/language";
import { bindReadingCopy } from "../../document/readingCopy";
import { useScrollRestore } from "../../document/scrollRestore";
import type { OfficeViewHandle, OfficeViewProps } from "../../office/handle";
import { takeHeldRead } from "../../document/prefetch";
import { checkedJSZip, checkedPackageBytes } from "../../office/package/checked";
import { isCompoundFile } from "../../office/package/compoundFile";
import { readPackage, readPackageInflated } from "../../office/package/read";
import { DeckEdits, slideElements, visibleTextNodes } from "./edits";
import { applyShapeEffects, type EffectCounters } from "./fidelity/effectPass";
import { restoreTextFormatting, type TextCounters } from "./fidelity/textPass";
import { loadPptxFontPack } from "./fontPack";
import { readLegacyPpt } from "./legacy/ppt";
import { lazySlides, type LazySlides } from "./lazySlides";
import { readPptxPackageFidelity, type PackageFidelity } from "./package/fidelity";
import { buildInventory, type Inventory } from "./package/inventory";
import { auditPptxFonts, publishFontAudit } from "./package/fontAudit";
import { listPptxMedia } from "./package/media";
import { firstSlideDeck } from "./package/firstSlide";
import { needsSanitizing, renderCopy, sanitizePptxPackage } from "./package/sanitize";
import { attachPptxVideos, type VideoController } from "./videos";
import { chartsSettled, chartsStarted } from "./chartsOnDemand";
import "./pptx.css";

export type PptxViewProps = OfficeViewProps;

type Mode = "loading" | "ok" | "images" | "empty";

interface LegacyView {
  texts: string[];
  images: string[];
}

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function notYetRestored(inv: Inventory | null): [string[], string[], string[]] {
  if (!inv) return [[], [], []];
  return [
    inv.features.filter((f) => f.support === "not-yet-restored").map((f) => `${f.id}:${f.count}`),
    inv.textElements.filter((f) => f.support === "not-yet-restored").map((f) => `${f.element}:${f.count}`),
    inv.textAttributes.filter((f) => f.support === "not-yet-restored").map((f) => `${f.element}@${f.attribute}:${f.count}`),
  ];
}

function textCounterLine(c: TextCounters): string[] | null {
  const shown = [c.lineSpacing, c.characterSpacing, c.paragraphSpacing, c.paragraphJustification, c.paragraphLayout, c.bulletFormatting, c.textBodyProperties, c.endParagraphRuns, c.fontFamilyRuns, c.hyperlinkRuns, c.unsupportedHyperlinks];
  if (!shown.some((n) => n > 0)) return null;
  return [
    `pointLineSpacing=${c.lineSpacing}`, `characterSpacingRuns=${c.characterSpacing}`, `paragraphSpacing=${c.paragraphSpacing}`, `paragraphJustification=${c.paragraphJustification}`,
    `paragraphLayout=${c.paragraphLayout}`, `bulletFormatting=${c.bulletFormatting}`, `textBodyProperties=${c.textBodyProperties}`, `endParagraphRuns=${c.endParagraphRuns}`,
    `fontFamilyRuns=${c.fontFamilyRuns}`, `typographyRuns=${c.extraTypographyRuns}`, `hyperlinkRuns=${c.hyperlinkRuns}`, `unsupportedHyperlinks=${c.unsupportedHyperlinks}`,
    `syntheticParagraphTopMargins=${c.paragraphTopMargin}`,
  ];
}

// The counters of slides restored one by one, added up.
function sumCounters<T extends object>(parts: readonly T[]): T {
  const total: Record<string, number> = {};
  for (const part of parts) for (const [k, v] of Object.entries(part)) total[k] = (total[k] ?? 0) + (v as number);
  return total as T;
}

export function PptxView({ path, sourceBytes = null, editing = false, onDirty, zoom = 1, generation = 0, onReady, onReadyError, handleRef }: PptxViewProps) {
  const t = useTranslator();
  const scrollRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>("loading");
  const [hasText, setHasText] = useState(false);
  const [pictures, setPictures] = useState<{ name: string; url: string }[]>([]);
  const [legacy, setLegacy] = useState<LegacyView[] | null>(null);
  // The renderer has read every slide (it reads those after the first once the deck is shown).
  const [allRead, setAllRead] = useState(false);
  const edits = useRef(new DeckEdits()).current;
  const fidelityRef = useRef<PackageFidelity | null>(null);
  const videosRef = useRef<VideoController | null>(null);
  const slidesRef = useRef<LazySlides | null>(null);
  // Ready is reported once per open, also when a slide drawn after it sends the deck to its pictures.
  const readySent = useRef(false);
  const loadId = useRef(0);
  const urls = useRef<string[]>([]);
  const latest = useRef({ editing, onDirty, onReady, onReadyError, t });
  latest.current = { editing, onDirty, onReady, onReadyError, t };
  const name = fileName(path);
  const labels = useCallback(() => ({ play: latest.current.t("pptxVideoPlay"), failed: latest.current.t("pptxVideoFailed") }), []);

  useScrollRestore(path, scrollRef);

  useEffect(() => {
    const handle: OfficeViewHandle = {
      commitEdits: async (rebaseline = true) => {
        const commit = await edits.commit(rebaseline);
        if (commit) debugLog("pptx edits written:", `applied=${commit.applied}`, `failed=${commit.failed}`, `rebaseline=${rebaseline}`);
        return commit;
      },
      acceptSavedBytes: (bytes) => edits.acceptSavedBytes(bytes),
    };
    handleRef?.(handle);
    return () => handleRef?.(null);
  }, [edits, handleRef]);

  // Loading.
  useEffect(() => {
    const id = ++loadId.current;
    const current = () => loadId.current === id;
    const host = hostRef.current!;
    fidelityRef.current?.dispose();
    fidelityRef.current = null;
    slidesRef.current?.dispose();
    slidesRef.current = null;
    videosRef.current?.dispose();
    videosRef.current = null;
    host.innerHTML = "";
    setError(null);
    setMode("loading");
    setHasText(false);
    setPictures([]);
    setLegacy(null);
    setAllRead(false);
    edits.reset(null);
    const track = (blob: Blob) => {
      const url = URL.createObjectURL(blob);
      urls.current.push(url);
      return url;
    };
    readySent.current = false;
    const ready = async () => {
      await nextFrame();
      if (!current() || readySent.current) return;
      readySent.current = true;
      latest.current.onReady?.();
    };
    const fail = (message: string) => {
      if (!current()) return;
      setError(message);
      setMode("ok");
      latest.current.onReadyError?.(message);
    };

    // Where an open's time goes, as one debug line once the deck is ready: phase name and milliseconds.
    const t0 = performance.now();
    const phases: string[] = [];
    let lap = t0;
    const phase = (label: string) => {
      const now = performance.now();
      phases.push(`${label}=${Math.round(now - lap)}`);
      lap = now;
    };

    // Each task's own time goes to the timings line too, since they overlap.
    const timed = <T,>(label: string, task: Promise<T>) => task.finally(() => phases.push(`${label}@${Math.round(performance.now() - lap)}`));
    // The open flow's early read of this file, when it started one; a restored draft's bytes come first.
    const early = sourceBytes ? null : takeHeldRead<Uint8Array | null>(path);
    // Settles once the deck is shown: the slides after the first are read only then (see below).
    let markShown = () => {};
    const shown = new Promise<void>((resolve) => (markShown = resolve));

    (async () => {
      let bytes = sourceBytes ? sourceBytes.slice() : ((await early) ?? null);
      if (!bytes) {
        const res = await fetch(withRevisionTag(toAssetUrl(path), generation), { cache: "no-store" });
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        bytes = new Uint8Array(await res.arrayBuffer());
      }
      if (!current()) return;
      edits.reset(bytes);
      phase("fetch");

      if (isCompoundFile(bytes)) {
        const deck = readLegacyPpt(bytes);
        const pictureUrls = deck.pictures.map((p) => (p ? track(p) : null));
        const slides = deck.slides.map((s) => ({ texts: s.texts, images: s.images.map((i) => pictureUrls[i]).filter((u): u is string => !!u) }));
        if (!current()) return;
        setLegacy(slides);
        setHasText(true);
        setMode("ok");
        debugLog("ppt(legacy) extracted:", name, `slides=${slides.length}`, `pictures=${pictureUrls.filter(Boolean).length}`);
        await ready();
        return;
      }
      // The font pack does not depend on the deck, so it is read while the deck is.
      const packTask = timed("pack", loadPptxFontPack());
      // Everything but the edits reads a copy made of parts that passed the shared reader's checks (entry
      // count, names, sizes, CRC-32, capped inflation); the edits rewrite the file's own bytes.
      const checked = checkedPackageBytes(await readPackageInflated(bytes));
      if (!current()) return;
      // The copy's parts, stored: read again without inflating.
      const parts = readPackage(checked);
      // The slides the presentation lists: a renderer that drops some of them has not shown the deck.
      const listed = parts.has("ppt/presentation.xml") ? (parts.text("ppt/presentation.xml").match(/<p:sldId\b/g)?.length ?? 0) : 0;
      phase("read");

      // The inventory is a diagnostic: it is built once the deck is shown, so it never delays the first slide.
      // The embedded fonts, the font pack and the sanitiser (whose EMF work runs in a worker) are independent,
      // so they overlap instead of queuing one after another.
      let fidelityLine: string[] = [];
      const [fidelity, pack, sanitized] = await Promise.all([
        timed("fonts", readPptxPackageFidelity(parts, { editing: latest.current.editing, inventory: false })).catch((err) => {
          debugLog("pptx package fidelity FAILED:", errorText(err));
          return null;
        }),
        packTask,
        // Most decks need no repair; those are not unzipped again.
        timed("sanitize", needsSanitizing(parts) ? sanitizePptxPackage(checked) : Promise.resolve({ buf: checked, removed: 0, convertedMetafiles: 0 })),
      ]);
      phase("prepare");
      if (fidelity) {
        if (current()) fidelityRef.current = fidelity;
        else fidelity.dispose();
        fidelityLine = [`embeddedLoaded=${fidelity.embeddedFonts.filter((f) => f.status === "loaded").length}`, `embeddedBlocked=${fidelity.embeddedFonts.filter((f) => f.status === "blocked").length}`];
      }
      const logInventory = async () => {
        try {
          const inv = await buildInventory(checkedJSZip(parts));
          const [features, elements, attributes] = notYetRestored(inv);
          debugLog(
            "pptx package fidelity:", name, `xmlParts=${inv.xmlParts}`, `requestedFonts=${inv.requestedFonts.length}`, ...fidelityLine,
            `notYetRestored=${JSON.stringify(features)}`, `notYetRestoredTextElements=${JSON.stringify(elements)}`, `notYetRestoredTextAttributes=${JSON.stringify(attributes)}`,
          );
        } catch (err) {
          debugLog("pptx package fidelity FAILED:", errorText(err));
        }
      };
      if (!current()) return;

      const packLoaded = pack.fonts.filter((f) => f.status === "loaded");
      const packFailed = pack.fonts.filter((f) => f.status === "failed");
      if (packLoaded.length || packFailed.length || pack.warnings.length) debugLog("pptx managed fonts:", `loaded=${packLoaded.length}`, `failed=${packFailed.length}`, `warnings=${JSON.stringify(pack.warnings)}`);

      if (sanitized.removed || sanitized.convertedMetafiles) debugLog("pptx sanitized:", `ghostOverridesRemoved=${sanitized.removed}`, `metafilesConverted=${sanitized.convertedMetafiles}`);
      if (!current()) return;

      // Shown instead of the slides when the renderer cannot show every slide the presentation lists.
      let fellBack = false;
      const showPictures = (why: string) => {
        if (!current() || fellBack) return;
        fellBack = true;
        slidesRef.current?.dispose();
        slidesRef.current = null;
        videosRef.current?.dispose();
        videosRef.current = null;
        debugLog("pptx FALLBACK to images:", name, why);
        host.innerHTML = "";
        const media = listPptxMedia(checked);
        if (media.length) {
          setPictures(media.map((m) => ({ name: m.name, url: track(m.blob) })));
          setMode("images");
        } else {
          setMode("empty");
          latest.current.onReadyError?.("pptx-render-empty");
        }
      };

      const width = Math.min(1280, Math.max(480, (scrollRef.current?.clientWidth ?? 1000) - 32));
      const previewer = init(host, { width, height: Math.round((width * 9) / 16), mode: "list" });
      let model: any = null;
      let slides: LazySlides | null = null;
      const chartsBefore = chartsStarted();
      const texts: TextCounters[] = [];
      const effects: EffectCounters[] = [];
      // Every slide's part name, in the renderer's order, for the edits; known once every slide is read.
      const readAll = () => {
        edits.slideParts = model.slides.map((s: any) => String(s.name ?? "").replace(/^\//, ""));
        setAllRead(true);
      };
      try {
        const copy = await renderCopy(sanitized.buf);
        phase("renderCopy");
        // The renderer reads every slide before it can draw one: it is given the first slide alone, and reads
        // the others once the deck is shown (package/firstSlide.ts).
        const first = firstSlideDeck(copy === sanitized.buf ? parts : readPackage(copy));
        const rendered = first?.bytes ?? copy;
        model = await previewer.load((rendered.byteOffset === 0 && rendered.byteLength === rendered.buffer.byteLength ? rendered.buffer : rendered.slice().buffer) as ArrayBuffer);
        if (!current()) return;
        phase("parse");
        const count = first ? first.slides : Array.isArray(model?.slides) ? model.slides.length : 0;
        // A renderer that dropped slides the presentation lists has not shown the deck.
        if (model?.slides?.length > 0 && count >= listed) {
          const readRest = async () => {
            await shown;
            if (!first) return;
            // The same package with content types naming only the other slides: the renderer adds them to the
            // ones it has, in its own order, with the masters and layouts it already read.
            const zip = await JSZip.loadAsync(first.bytes);
            zip.file("[Content_Types].xml", first.restTypes);
            if (!current()) return;
            if (typeof model._loadContentTypes !== "function") throw new Error("the renderer cannot read further slides");
            model._zipContents = zip;
            await model._loadContentTypes();
            if (model.slides.length !== count) throw new Error(`the renderer read ${model.slides.length} of ${count} slides`);
            phases.push(`rest@${Math.round(performance.now() - t0)}`);
          };
          const rest = readRest();
          rest.then(() => current() && !fellBack && readAll(), () => {});
          const render = previewer.htmlRender;
          const wrapper: Element = render.wrapper;
          videosRef.current = attachPptxVideos(host, labels());
          videosRef.current.update(latest.current.editing);
          const hyperlinks = fidelityRef.current?.hyperlinkRelationships ?? [];
          // The first slide is drawn before anything else; the others are drawn near the visible area or, once
          // the deck is shown, in the background (lazySlides.ts).
          slides = lazySlides({
            count,
            wrapper,
            size: render.renderPort,
            root: scrollRef.current,
            rest,
            draw: (i) => {
              render.renderSlide(i);
              return wrapper.querySelector(`:scope > .pptx-preview-slide-wrapper-${i}`);
            },
            drawn: (i, slide) => {
              texts.push(restoreTextFormatting(host, model, hyperlinks, [i]));
              effects.push(applyShapeEffects(host, model, [i]));
              videosRef.current?.add(slide);
            },
            failed: (i, err) => {
              debugLog("pptx slide FAILED:", i + 1, errorText(err));
              // The first slide's failure is seen below; a later one replaces the shown deck.
              if (i > 0) showPictures(`slide=${i + 1}`);
            },
          });
          slidesRef.current = slides;
        }
        phase("firstSlide");
      } catch (err) {
        debugLog("pptx preview() threw:", errorText(err));
      }
      // The renderer starts a chart from a zero-delay timeout, and it is drawn once the charts engine has
      // loaded: a first slide holding any waits for them and a frame; one without goes on at once.
      if (host.querySelector(".chart-node")) {
        await sleep(0);
        if (chartsStarted() !== chartsBefore) {
          await chartsSettled();
          await nextFrame();
        }
        phase("charts");
      }
      if (!current() || fellBack) return;

      const slideCount = Array.isArray(model?.slides) ? model.slides.length : 0;
      if (!slides || !slideElements(host).length) {
        showPictures(`slides=${slideCount} listed=${listed} shown=${slideElements(host).length}`);
        return;
      }
      const images = Array.from(host.querySelectorAll("img")).filter((img) => img.getAttribute("src"));
      try {
        await Promise.all(images.map((img) => img.decode()));
      } catch {
        fail("pptx-image-decode-failed");
        return;
      }
      if (!current() || fellBack) return;
      phase("images");
      setHasText(visibleTextNodes(host).length > 0);
      setMode("ok");
      await ready();
      phase("shown");
      markShown();
      if (!current()) return;

      // The rest of the deck, then what needs all of it.
      await slides.drawRest();
      debugLog("pptx open timings:", name, ...phases, `total=${Math.round(performance.now() - t0)}`);
      if (!current() || slides.pending > 0) return;
      debugLog("pptx slides drawn:", name, `slides=${model.slides.length}`, `after=${Math.round(performance.now() - t0)}`);
      // A deck whose first slide has no text may have it further on.
      setHasText(visibleTextNodes(host).length > 0);
      const line = textCounterLine(sumCounters(texts));
      if (line) debugLog("pptx restored text formatting:", ...line);
      const ec = sumCounters(effects);
      if (Object.values(ec).some((n) => n > 0)) debugLog("pptx restored shape effects:", ...Object.entries(ec).map(([k, v]) => `${k}=${v}`));
      debugLog("pptx probe:", `hostWidth=${host.clientWidth}`, `elements=${host.querySelectorAll("*").length}`, `textLen=${(host.textContent ?? "").length}`);
      await document.fonts?.ready;
      if (!current()) return;
      const known = [...(fidelityRef.current?.embeddedFonts.filter((f) => f.status === "loaded").map((f) => f.family) ?? []), ...packLoaded.map((f) => f.family)];
      try {
        const audit = await auditPptxFonts(host, document, known);
        if (!current()) return;
        publishFontAudit(host, name, audit);
        debugLog("pptx font audit:", `requested=${audit.requested.length}`, `missing=${audit.missing.length}`, `missingDetails=${JSON.stringify(audit.missingDetails)}`);
      } catch (err) {
        debugLog("pptx font audit FAILED:", errorText(err));
      }
      if (current()) void logInventory();
    })().catch((err) => fail(errorText(err)));

    return () => {
      loadId.current += 1;
      slidesRef.current?.dispose();
      slidesRef.current = null;
      videosRef.current?.dispose();
      videosRef.current = null;
      fidelityRef.current?.dispose();
      fidelityRef.current = null;
      for (const u of urls.current) URL.revokeObjectURL(u);
      urls.current = [];
    };
  }, [path, generation, sourceBytes, edits, name, labels]);

  // Edit mode: the rendered deck becomes editable; the snapshot is what edits are compared against. It holds
  // every slide's text, so the deck becomes editable only once the renderer has read every slide.
  const shownDeck = mode === "ok" && !legacy && !error;
  useEffect(() => {
    const host = hostRef.current;
    if (!host || !shownDeck || !allRead) return;
    host.contentEditable = editing ? "true" : "false";
    if (editing && !edits.snapshotTaken()) {
      // The snapshot holds every slide's text, so none may still be waiting to be drawn.
      slidesRef.current?.drawAll();
      const { count, mapped } = edits.record(host);
      debugLog("pptx edit snapshot:", count, "text nodes, slideMapping=", mapped);
    }
    videosRef.current?.update(editing, labels());
    if (!editing) return;
    const onInput = () => latest.current.onDirty?.();
    host.addEventListener("input", onInput);
    return () => host.removeEventListener("input", onInput);
  }, [editing, shownDeck, allRead, edits, labels]);

  // A selection in the deck may reach slides not drawn yet (select all, then copy): they are drawn first, and
  // land inside the selection, since it spans their places.
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || !shownDeck) return;
    const onSelection = () => {
      if (!slidesRef.current?.pending) return;
      const selection = document.getSelection();
      if (!selection || selection.isCollapsed || !selection.rangeCount) return;
      const range = selection.getRangeAt(0);
      if (range.intersectsNode(root)) slidesRef.current.drawAll();
    };
    document.addEventListener("selectionchange", onSelection);
    return () => document.removeEventListener("selectionchange", onSelection);
  }, [shownDeck]);

  // Embedded fonts follow the edit mode: preview-and-print fonts are not used for editing.
  const firstEditing = useRef(editing);
  useEffect(() => {
    if (firstEditing.current === editing) return;
    firstEditing.current = editing;
    const bytes = edits.bytes;
    if (!bytes || !shownDeck) return;
    const id = loadId.current;
    Promise.resolve()
      .then(() => readPptxPackageFidelity(readPackage(bytes), { editing }))
      .then(
      (next) => {
        if (loadId.current !== id) return next.dispose();
        fidelityRef.current?.dispose();
        fidelityRef.current = next;
        debugLog("pptx embedded-font mode:", name, editing ? "editing" : "viewing", `loaded=${next.embeddedFonts.filter((f) => f.status === "loaded").length}`, `blocked=${next.embeddedFonts.filter((f) => f.status === "blocked").length}`);
      },
      (err) => debugLog("pptx embedded-font mode FAILED:", errorText(err)),
    );
  }, [editing, shownDeck, edits, name]);

  // Links: never followed inside the page; outside edit mode they go to the system's handler.
  useEffect(() => {
    const host = hostRef.current;
    if (!host || !shownDeck) return;
    const onClick = (e: MouseEvent) => {
      const link = (e.target as Element | null)?.closest?.("[data-pptx-hyperlink-target]");
      if (!link || !host.contains(link)) return;
      e.preventDefault();
      e.stopPropagation();
      if (latest.current.editing) return;
      const url = link.getAttribute("data-pptx-hyperlink-target")!;
      openExternalUrl(url).catch((err) => debugLog("pptx external hyperlink FAILED:", url, errorText(err)));
    };
    host.addEventListener("click", onClick, true);
    return () => host.removeEventListener("click", onClick, true);
  }, [shownDeck]);

  const copyState = mode === "loading" && !error ? "loading" : mode === "ok" && hasText && !editing ? "supported" : editing && mode === "ok" ? "editing" : "unsupported";
  useLayoutEffect(() => {
    const root = scrollRef.current;
    if (!root || copyState !== "supported") return;
    return bindReadingCopy(root);
  }, [copyState]);

  return (
    <div className="vesk-pptx-view" ref={scrollRef} data-reading-copy={copyState}>
      {error && (
        <div className="vesk-pptx-error">
          {t("openPptxFailed")}
          {error}
        </div>
      )}
      {mode === "loading" && !error && <div>{t("openingPptx")}</div>}
      {legacy && (
        <div className="vesk-legacy-ppt" style={{ zoom }}>
          <div>{t("oldPptNote")}</div>
          {legacy.map((slide, i) => {
            const label = fill(t("oldPptSlide"), { n: i + 1 });
            return (
              <section key={i} aria-label={label}>
                <div>{label}</div>
                {slide.texts.map((text, k) => (
                  <p key={k} className={k === 0 ? "vesk-legacy-ppt-first" : undefined}>
                    {text}
                  </p>
                ))}
                {slide.images.map((src, k) => (
                  <img key={k} src={src} loading="lazy" alt="" />
                ))}
              </section>
            );
          })}
        </div>
      )}
      <div
        className="doc-paper"
        ref={hostRef}
        data-reading-copy={copyState}
        style={{ zoom, display: legacy || mode === "images" || mode === "empty" ? "none" : undefined }}
        suppressContentEditableWarning
      />
      {mode === "ok" && !hasText && !error && !legacy && <div>{t("readingCopyNoTextLayer")}</div>}
      {mode === "images" && (
        <div className="vesk-pptx-images" style={{ zoom }}>
          <div>
            {fill(t("pptxImagesNote"), { n: pictures.length })} · {t("readingCopyNoTextLayer")}
          </div>
          {pictures.map((p) => (
            <img
              key={p.url}
              src={p.url}
              alt={p.name}
              onLoad={() => {
                const imgs = scrollRef.current?.querySelectorAll(".vesk-pptx-images img") ?? [];
                if (readySent.current || !Array.from(imgs).every((i) => (i as HTMLImageElement).complete)) return;
                readySent.current = true;
                latest.current.onReady?.();
              }}
              onError={() => latest.current.onReadyError?.("pptx-fallback-image-decode-failed")}
            />
          ))}
        </div>
      )}
      {mode === "empty" && <div className="vesk-pptx-notice">{t("pptxComplexNote")}</div>}
    </div>
  );
}

