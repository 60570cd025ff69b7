import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject, type ReactElement } from "react";
import { Color } from "three";
import { DxfViewer, type LayerInfo } from "dxf-viewer";
import { toAssetUrl } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { fill } from "../../base/i18n";
import { captureCanvas, registerViewerControl, type ViewerCommand } from "../../base/viewerControl";
import { holdPageCompositing } from "../../base/pageCompositing";
import { useTranslator } from "../../document/language";
import { CAD_LOAD_TIMEOUT_MS, CadFailure, checkDrawing, failureKey, isDwgPath, readCapped } from "./cadLoad";
import {
  editFailure,
  editList,
  effectiveBoxes,
  focusWidth,
  hitTest,
  isClick,
  popupPosition,
  screenMap,
  searchHits,
  shownText,
  signatureOf,
  unsavedCount,
  withEdit,
  type Box,
} from "./editModel";
import type { CadTextItem } from "./reader/dxfTexts";
import { utf8ForViewer } from "./reader/dxfTexts";
import { cadFontUrl } from "./fontUrl";
import { cadCameraStep, followZoom } from "./viewerZoom";
import { runWorker, type WorkerLike } from "./workerRunner";
import "./cad.css";

export interface CadViewApi {
  exportPdf: () => Promise<{ bytes: Uint8Array; pages: number }>;
  editedFile: () => Promise<Uint8Array | null>;
  saved: (kind: string, pages?: number) => void;
  // The DXF the view shows first: what a DWG's copy is written from when no edit is in force.
  sourceDxf: () => Promise<Uint8Array | null>;
}

export interface CadViewProps {
  path: string;
  zoom?: number;
  onZoomChange?: (zoom: number) => void;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
  apiRef?: MutableRefObject<CadViewApi | null>;
  // The host writes what the view asks for; a failure it answers is shown in the view.
  onSaveAs?: (extension: string) => void | Promise<unknown>;
}

const fontUrl = () => cadFontUrl(window.location.href);
const sceneWorker = () => new Worker(new URL("./scene.worker.ts", import.meta.url), { type: "module" });
const convertWorker = () => new Worker(new URL("./reader/convert.worker.ts", import.meta.url), { type: "module" });
const editWorker = () => new Worker(new URL("./reader/edit.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
const pdfWorker = () => new Worker(new URL("./pdf/cadPdf.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
const PDF_TIMEOUT_MS = 600_000;
const PAPERS = ["A4", "A3", "A2", "A1", "A0"] as const;
type PdfRangeKind = "sheets" | "whole" | "view";

// One mounted drawing: everything a teardown must end, and the marks later steps check.
interface Session {
  abandoned: boolean;
  failed: boolean;
  abort: AbortController;
  convert: Worker | null;
  // The library's scene worker for the first load, started while the drawing is read or converted; the
  // library takes it through its worker factory.
  scene: Worker | null;
  viewer: DxfViewer | null;
  sourceUrl: string | null;
  shownUrl: string | null;
  unregister: (() => void) | null;
  baseWidth: number | null;
  applyingZoom: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

function newSession(): Session {
  return {
    abandoned: false,
    failed: false,
    abort: new AbortController(),
    convert: null,
    scene: null,
    viewer: null,
    sourceUrl: null,
    shownUrl: null,
    unregister: null,
    baseWidth: null,
    applyingZoom: false,
    timer: null,
  };
}

function teardown(s: Session): void {
  s.abandoned = true;
  if (s.timer) clearTimeout(s.timer);
  s.unregister?.();
  s.unregister = null;
  s.abort.abort();
  s.convert?.terminate();
  s.convert = null;
  s.scene?.terminate();
  s.scene = null;
  try {
    s.viewer?.Destroy();
  } catch {
    // A viewer that never got a renderer has nothing to free.
  }
  s.viewer = null;
  if (s.shownUrl && s.shownUrl !== s.sourceUrl) URL.revokeObjectURL(s.shownUrl);
  if (s.sourceUrl) URL.revokeObjectURL(s.sourceUrl);
  s.sourceUrl = s.shownUrl = null;
}

function convertDwg(s: Session, bytes: Uint8Array): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const worker = convertWorker();
    s.convert = worker;
    const done = () => {
      worker.terminate();
      if (s.convert === worker) s.convert = null;
    };
    worker.onmessage = (event: MessageEvent<{ bytes?: ArrayBuffer }>) => {
      done();
      if (event.data?.bytes) resolve(new Uint8Array(event.data.bytes));
      else reject(new CadFailure("cadInvalidFile"));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      done();
      reject(new CadFailure("cadInvalidFile"));
    };
    worker.postMessage(bytes.buffer, [bytes.buffer]);
  });
}

interface ViewCenter {
  x: number;
  y: number;
  width: number;
}

function worldView(viewer: DxfViewer): ViewCenter {
  const cam = viewer.GetCamera();
  const origin = viewer.GetOrigin();
  return { x: cam.position.x + origin.x, y: cam.position.y + origin.y, width: (cam.right - cam.left) / cam.zoom };
}

interface Popup {
  handle: string;
  x: number;
  y: number;
}

export function CadView({ path, zoom = 1, onZoomChange, onReady, onReadyError, apiRef, onSaveAs }: CadViewProps) {
  const t = useTranslator();
  useEffect(() => holdPageCompositing(), []);
  const containerRef = useRef<HTMLDivElement | null>(null);
  const sessionRef = useRef<Session>(newSession());
  const callbacks = useRef({ onReady, onReadyError, onZoomChange, zoom });
  callbacks.current = { onReady, onReadyError, onZoomChange, zoom };
  const dwg = isDwgPath(path);

  const [status, setStatus] = useState("cadLoading");
  const [error, setError] = useState("");
  const [layers, setLayers] = useState<LayerInfo[]>([]);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const hiddenRef = useRef(hidden);
  hiddenRef.current = hidden;
  const [missingGlyphs, setMissingGlyphs] = useState(false);
  const [panel, setPanel] = useState<"" | "layers" | "pdf">("");
  const [pdfRange, setPdfRange] = useState<PdfRangeKind>("sheets");
  const [pdfPaper, setPdfPaper] = useState<string>("A3");
  const [pdfMono, setPdfMono] = useState(false);
  const pdfOptions = useRef({ range: pdfRange, paper: pdfPaper, mono: pdfMono });
  pdfOptions.current = { range: pdfRange, paper: pdfPaper, mono: pdfMono };
  const [pdfBusy, setPdfBusy] = useState(false);
  const [toast, setToast] = useState("");
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [shown, setShown] = useState(false);
  const [viewTick, setViewTick] = useState(0);

  // Edit mode state.
  const [editOn, setEditOn] = useState(false);
  const editOnRef = useRef(false);
  editOnRef.current = editOn;
  const [items, setItems] = useState<CadTextItem[] | null>(null);
  const itemsRef = useRef<CadTextItem[] | null>(null);
  itemsRef.current = items;
  const [loadError, setLoadError] = useState("");
  const [boxes, setBoxes] = useState<Record<string, Box>>({});
  const [edits, setEdits] = useState<Map<string, string>>(new Map());
  const editsRef = useRef(edits);
  editsRef.current = edits;
  const appliedSig = useRef(signatureOf(new Map()));
  const [savedSig, setSavedSig] = useState(signatureOf(new Map()));
  const editedFileRef = useRef<Uint8Array | null>(null);
  const sourceBytes = useRef<Uint8Array | null>(null);
  const [applying, setApplying] = useState(false);
  const [editError, setEditError] = useState("");
  const [hover, setHover] = useState<string | null>(null);
  const [popup, setPopup] = useState<Popup | null>(null);
  const [changesOpen, setChangesOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [hitIndex, setHitIndex] = useState(-1);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const dwgNoteShown = useRef(false);

  const showToast = useCallback((text: string) => {
    setToast(text);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(""), 4000);
  }, []);

  const reportZoom = (z: number) => callbacks.current.onZoomChange?.(z);

  const setViewSuppressed = (viewer: DxfViewer, x: number, y: number, width: number) => {
    const s = sessionRef.current;
    s.applyingZoom = true;
    try {
      viewer.SetView({ x, y } as never, width);
    } finally {
      s.applyingZoom = false;
    }
  };

  const fit = useCallback(() => {
    const s = sessionRef.current;
    const viewer = s.viewer;
    const bounds = viewer?.GetBounds();
    if (!viewer || !bounds) return;
    const origin = viewer.GetOrigin();
    s.baseWidth = null;
    viewer.FitView(bounds.minX - origin.x, bounds.maxX - origin.x, bounds.minY - origin.y, bounds.maxY - origin.y, 0.1);
    const cam = viewer.GetCamera();
    s.baseWidth = (cam.right - cam.left) / cam.zoom;
    reportZoom(1);
    viewer.Render();
  }, []);

  // Loading.
  useEffect(() => {
    const s = newSession();
    sessionRef.current = s;
    setStatus("cadLoading");
    setError("");
    setLayers([]);
    setHidden(new Set());
    setMissingGlyphs(false);
    setPanel("");
    setToast("");
    setShown(false);
    setEditOn(false);
    setItems(null);
    setEdits(new Map());
    editedFileRef.current = null;
    sourceBytes.current = null;
    appliedSig.current = signatureOf(new Map());

    const fail = (message: string) => {
      if (s.failed || s.abandoned) return;
      s.failed = true;
      teardown(s);
      setError(message);
      setStatus("");
      setShown(false);
      callbacks.current.onReadyError?.(message);
    };
    s.timer = setTimeout(() => fail("cadTimeout"), CAD_LOAD_TIMEOUT_MS);

    const onViewChanged = () => {
      if (s.abandoned) return;
      if (editOnRef.current) setViewTick((n) => n + 1);
      const viewer = s.viewer;
      if (!viewer || s.baseWidth === null || s.applyingZoom) return;
      const canvas = viewer.GetCanvas();
      if (!canvas.isConnected || !canvas.clientWidth || !canvas.clientHeight) return;
      const cam = viewer.GetCamera();
      const { report, snapWidth } = followZoom(s.baseWidth, cam, callbacks.current.zoom);
      if (report !== null) reportZoom(report);
      if (snapWidth !== null) setViewSuppressed(viewer, cam.position.x, cam.position.y, snapWidth);
    };

    // A DXF's scene worker starts with the read; a DWG's once its header passed, beside the conversion.
    const startScene = () => {
      if (!s.abandoned) s.scene ??= sceneWorker();
    };
    const takeScene = () => {
      const worker = s.scene ?? sceneWorker();
      s.scene = null;
      return worker;
    };

    (async () => {
      if (!dwg) startScene();
      const bytes = await readCapped(toAssetUrl(path), s.abort.signal);
      checkDrawing(bytes, dwg);
      if (dwg) startScene();
      const dxf = dwg ? await convertDwg(s, bytes) : utf8ForViewer(bytes);
      const container = containerRef.current;
      if (s.abandoned || !container) return;
      setStatus("cadPreparing");
      const url = URL.createObjectURL(new Blob([dxf as BlobPart], { type: "application/dxf" }));
      s.sourceUrl = s.shownUrl = url;
      const viewer = new DxfViewer(container, {
        autoResize: true,
        antialias: true,
        colorCorrection: true,
        // A drawing is read on paper colours here, as the page around it and its captures are.
        clearColor: new Color("#fff"),
      });
      s.viewer = viewer;
      if (!viewer.HasRenderer()) throw new CadFailure("cadWebglFailed");
      viewer.Subscribe("message", () => setMissingGlyphs(true));
      s.applyingZoom = true;
      try {
        await viewer.Load({ url, fonts: [fontUrl()], workerFactory: takeScene });
      } finally {
        s.applyingZoom = false;
      }
      if (s.abandoned) return;
      const canvas = viewer.GetCanvas();
      const bounds = viewer.GetBounds();
      if (canvas.clientWidth < 1 || canvas.clientHeight < 1) throw new CadFailure("cadEmpty");
      if (!bounds || ![bounds.minX, bounds.maxX, bounds.minY, bounds.maxY].every(Number.isFinite)) throw new CadFailure("cadEmpty");
      const cam = viewer.GetCamera();
      s.baseWidth = cam.right - cam.left;
      s.unregister = registerViewerControl({
        path,
        capture: () => {
          viewer.Render();
          return captureCanvas(viewer.GetCanvas(), "#fff");
        },
        inspect: () => {
          const c = viewer.GetCamera();
          const b = viewer.GetBounds();
          return {
            type: "cad",
            bounds: b ? { minX: b.minX, maxX: b.maxX, minY: b.minY, maxY: b.maxY } : null,
            layers: [...viewer.GetLayers()].map((l) => ({ name: l.name, displayName: l.displayName, color: l.color })),
            camera: { x: c.position.x, y: c.position.y, width: c.right - c.left },
          };
        },
        act: (command: ViewerCommand) => {
          const raw = command as unknown as Record<string, unknown>;
          const kind = String(raw.kind ?? raw.action ?? "");
          const num = (v: unknown) => (typeof v === "number" ? v : undefined);
          const c = viewer.GetCamera();
          const step = cadCameraStep(
            { kind, dx: num(raw.dx ?? raw.x), dy: num(raw.dy ?? raw.y), factor: num(raw.factor) },
            { left: c.left, right: c.right, zoom: c.zoom, x: c.position.x, y: c.position.y },
            s.baseWidth ?? c.right - c.left,
          );
          if (step === "fit") {
            const b = viewer.GetBounds();
            const o = viewer.GetOrigin();
            if (b) viewer.FitView(b.minX - o.x, b.maxX - o.x, b.minY - o.y, b.maxY - o.y, 0.1);
          } else viewer.SetView({ x: step.x, y: step.y } as never, step.width);
          viewer.Render();
        },
      });
      viewer.Subscribe("viewChanged", onViewChanged);
      reportZoom(1);
      setLayers([...viewer.GetLayers()]);
      setStatus("");
      if (s.timer) clearTimeout(s.timer);
      s.timer = null;
      setShown(true);
      viewer.Render();
      requestAnimationFrame(() => {
        if (!s.abandoned) callbacks.current.onReady?.();
      });
    })().catch((e: unknown) => {
      if (s.abandoned) return;
      fail(e instanceof Error && e.message ? e.message : "cadInvalidFile");
    });
    return () => teardown(s);
  }, [path, dwg]);

  // The host's zoom: the visible width follows it around the current centre, without echoing back.
  useEffect(() => {
    const s = sessionRef.current;
    const viewer = s.viewer;
    if (!viewer || s.baseWidth === null || !shown) return;
    const cam = viewer.GetCamera();
    const current = (cam.right - cam.left) / cam.zoom;
    const target = s.baseWidth / zoom;
    if (Math.abs(current - target) <= target * 1e-9) return;
    setViewSuppressed(viewer, cam.position.x, cam.position.y, target);
    viewer.Render();
  }, [zoom, shown]);

  const toggleLayer = (name: string, show: boolean) => {
    const next = new Set(hidden);
    if (show) next.delete(name);
    else next.add(name);
    setHidden(next);
    sessionRef.current.viewer?.ShowLayer(name, show);
    sessionRef.current.viewer?.Render();
  };

  // Shows another DXF in the same viewer, keeping the part of the drawing on screen.
  const replaceShown = async (url: string) => {
    const s = sessionRef.current;
    const viewer = s.viewer;
    if (!viewer) return;
    const keep = worldView(viewer);
    s.applyingZoom = true;
    try {
      await viewer.Load({ url, fonts: [fontUrl()], workerFactory: sceneWorker });
    } finally {
      s.applyingZoom = false;
    }
    if (s !== sessionRef.current || s.viewer !== viewer || !viewer.HasRenderer()) return;
    for (const name of hiddenRef.current) viewer.ShowLayer(name, false);
    const origin = viewer.GetOrigin();
    setViewSuppressed(viewer, keep.x - origin.x, keep.y - origin.y, keep.width);
    setLayers([...viewer.GetLayers()]);
    viewer.Render();
  };

  const shownDxfBytes = async (): Promise<ArrayBuffer | null> => {
    const url = sessionRef.current.shownUrl;
    return url ? (await fetch(url)).arrayBuffer() : null;
  };

  const refreshBoxes = async () => {
    const dxf = await shownDxfBytes();
    if (!dxf) return;
    const answer = await runWorker<{ boxes: Record<string, Box> }>(pdfWorker, { op: "boxes", dxf, fontUrl: fontUrl() }, [dxf], PDF_TIMEOUT_MS);
    setBoxes(answer.boxes);
    debugLog("cad edit boxes", Object.keys(answer.boxes).length);
  };

  const readSource = async (): Promise<Uint8Array> => {
    if (!sourceBytes.current) sourceBytes.current = await readCapped(toAssetUrl(path));
    return sourceBytes.current;
  };

  const applyOnce = async (map: Map<string, string>) => {
    const s = sessionRef.current;
    const sig = signatureOf(map);
    if (sig === appliedSig.current || !sourceBytes.current) return;
    setApplying(true);
    setEditError("");
    try {
      if (map.size > 0) {
        const list = editList(map, itemsRef.current ?? []);
        const copy = sourceBytes.current.slice();
        const answer = await runWorker<{ file: ArrayBuffer; dxf: ArrayBuffer }>(editWorker, { op: "apply", bytes: copy.buffer, dwg, edits: list }, [copy.buffer]);
        if (s.abandoned) return;
        const url = URL.createObjectURL(new Blob([answer.dxf], { type: "application/dxf" }));
        const previous = s.shownUrl;
        s.shownUrl = url;
        editedFileRef.current = new Uint8Array(answer.file);
        await replaceShown(url);
        if (previous && previous !== s.sourceUrl) URL.revokeObjectURL(previous);
      } else {
        if (s.shownUrl !== s.sourceUrl && s.sourceUrl) {
          const previous = s.shownUrl;
          s.shownUrl = s.sourceUrl;
          await replaceShown(s.sourceUrl);
          if (previous) URL.revokeObjectURL(previous);
        }
        editedFileRef.current = null;
      }
      appliedSig.current = sig;
    } catch (e) {
      const f = editFailure(e instanceof Error ? e.message : String(e));
      setEditError(f.key === "cadEditMissing" ? fill(t("cadEditMissing"), { n: f.n }) : fill(t("cadEditFailed"), { reason: f.reason }));
    } finally {
      setApplying(false);
    }
  };

  // Each application is followed by a box refresh, whose failure leaves the previous boxes.
  const enqueue = (map: Map<string, string>) => {
    queue.current = queue.current
      .then(() => applyOnce(map))
      .catch(() => {})
      .then(() => {
        refreshBoxes().catch(() => {});
      });
  };

  const setEdit = (item: CadTextItem, text: string) => {
    const next = withEdit(editsRef.current, item, text);
    if (signatureOf(next) === signatureOf(editsRef.current)) return;
    editsRef.current = next;
    setEdits(next);
    enqueue(next);
  };

  const enterEdit = async () => {
    setEditOn(true);
    setPanel("");
    if (itemsRef.current) return;
    setLoadError("");
    try {
      const bytes = await readSource();
      const copy = bytes.slice();
      const [answer] = await Promise.all([
        runWorker<{ json: string }>(editWorker, { op: "list", bytes: copy.buffer, dwg }, [copy.buffer]),
        refreshBoxes(),
      ]);
      const list = JSON.parse(answer.json) as CadTextItem[];
      setItems(list);
      debugLog("cad edit ready", list.length, "items");
    } catch (e) {
      setLoadError(e instanceof Error ? e.message : String(e));
    }
  };

  const leaveEdit = () => {
    setEditOn(false);
    setPopup(null);
    setHover(null);
    setChangesOpen(false);
  };

  const undoAll = () => {
    const next = new Map<string, string>();
    editsRef.current = next;
    setEdits(next);
    setPopup(null);
    enqueue(next);
  };

  const saveEdits = () => {
    if (dwg && !dwgNoteShown.current) {
      dwgNoteShown.current = true;
      showToast(t("cadEditDwgAsDxf"));
    }
    Promise.resolve(onSaveAs?.("dxf")).catch((e: unknown) => setEditError(fill(t("cadEditFailed"), { reason: e instanceof Error ? e.message : String(e) })));
  };

  // The handle the host saves through.
  useEffect(() => {
    if (!apiRef) return;
    apiRef.current = {
      exportPdf: async () => {
        const s = sessionRef.current;
        const viewer = s.viewer;
        if (!viewer || !s.shownUrl) throw new Error("cadEmpty");
        const dxf = await shownDxfBytes();
        if (!dxf) throw new Error("cadEmpty");
        const { range: kind, paper, mono } = pdfOptions.current;
        let range: unknown = { kind };
        if (kind === "view") {
          const c = viewer.GetCamera();
          const o = viewer.GetOrigin();
          const cx = c.position.x + o.x;
          const cy = c.position.y + o.y;
          const hw = (c.right - c.left) / c.zoom / 2;
          const hh = (c.top - c.bottom) / c.zoom / 2;
          range = { kind, bounds: { minX: cx - hw, maxX: cx + hw, minY: cy - hh, maxY: cy + hh } };
        }
        const name = path.split(/[\\/]/).pop() ?? "";
        const title = name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name;
        setPdfBusy(true);
        try {
          const answer = await runWorker<{ pdf: ArrayBuffer; pages: number }>(
            pdfWorker,
            { dxf, fontUrl: fontUrl(), hidden: [...hiddenRef.current], paper, mono, range, title },
            [dxf],
            PDF_TIMEOUT_MS,
          );
          return { bytes: new Uint8Array(answer.pdf), pages: answer.pages };
        } finally {
          setPdfBusy(false);
        }
      },
      editedFile: async () => {
        await queue.current;
        return editsRef.current.size > 0 ? editedFileRef.current : null;
      },
      saved: (kind, pages) => {
        if (kind === "pdf") showToast(fill(t("cadPdfDone"), { n: pages ?? 1 }));
        else setSavedSig(appliedSig.current);
      },
      sourceDxf: async () => {
        const url = sessionRef.current.sourceUrl;
        if (!url) return null;
        return new Uint8Array(await (await fetch(url)).arrayBuffer());
      },
    };
    return () => {
      apiRef.current = null;
    };
  }, [apiRef, t, showToast, path]);

  // Pointer handling of the edit mode.
  const viewer = sessionRef.current.viewer;
  const canvasSize = () => {
    const c = sessionRef.current.viewer?.GetCanvas();
    return { w: c?.clientWidth ?? 0, h: c?.clientHeight ?? 0 };
  };
  const mapNow = () => {
    const v = sessionRef.current.viewer;
    if (!v) return null;
    const c = v.GetCamera();
    const { w, h } = canvasSize();
    if (!w || !h) return null;
    return screenMap({ left: c.left, right: c.right, top: c.top, bottom: c.bottom, zoom: c.zoom, x: c.position.x, y: c.position.y }, v.GetOrigin(), w, h);
  };
  const effBoxes = useMemo(() => effectiveBoxes(items ?? [], boxes), [items, boxes]);
  const down = useRef<{ x: number; y: number } | null>(null);

  const localPoint = (e: React.PointerEvent) => {
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };
  const hitAt = (x: number, y: number) => {
    const m = mapNow();
    if (!m || !items) return null;
    const [wx, wy] = m.toWorld(x, y);
    return { item: hitTest(items, effBoxes, wx, wy, 4 * m.pixel), wx, wy };
  };
  const onPointerDown = (e: React.PointerEvent) => {
    if (!editOn || !(e.target instanceof HTMLCanvasElement)) return;
    down.current = localPoint(e);
  };
  const onPointerUp = (e: React.PointerEvent) => {
    if (!editOn || !(e.target instanceof HTMLCanvasElement) || !down.current) return;
    const p = localPoint(e);
    const click = isClick(down.current, p);
    down.current = null;
    if (!click) return;
    const hit = hitAt(p.x, p.y);
    setChangesOpen(false);
    if (hit?.item) {
      setPopup({ handle: hit.item.h, x: p.x, y: p.y });
      return;
    }
    setPopup(null);
    if (hit) {
      const editableHandles = new Set((items ?? []).filter((i) => i.sp !== "block").map((i) => i.h));
      const blocked = Object.entries(boxes).some(([h, b]) => !editableHandles.has(h) && hit.wx >= b[0] && hit.wx <= b[2] && hit.wy >= b[1] && hit.wy <= b[3]);
      if (blocked) showToast(t("cadEditBlockReadOnly"));
    }
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (!editOn || e.buttons !== 0 || !(e.target instanceof HTMLCanvasElement)) return;
    const p = localPoint(e);
    setHover(hitAt(p.x, p.y)?.item?.h ?? null);
  };

  const focusItem = (item: CadTextItem, openPopup: boolean) => {
    const v = sessionRef.current.viewer;
    const box = effBoxes.get(item.h);
    if (!v || !box) return;
    const origin = v.GetOrigin();
    v.SetView({ x: (box[0] + box[2]) / 2 - origin.x, y: (box[1] + box[3]) / 2 - origin.y } as never, focusWidth(box, sessionRef.current.baseWidth));
    v.Render();
    if (openPopup) {
      const m = mapNow();
      if (m) {
        const [sx, sy] = m.toScreen((box[0] + box[2]) / 2, box[1]);
        setPopup({ handle: item.h, x: sx, y: sy });
      }
    }
  };

  const hits = useMemo(() => searchHits(items ?? [], effBoxes, edits, query), [items, effBoxes, edits, query]);
  const onSearchKey = (e: React.KeyboardEvent) => {
    if (e.key !== "Enter" || hits.length === 0) return;
    const next = hitIndex + 1 >= hits.length ? 0 : hitIndex + 1;
    setHitIndex(next);
    setPopup(null);
    focusItem(hits[next], false);
  };

  const unsaved = unsavedCount(edits, savedSig);
  const itemByHandle = useMemo(() => new Map((items ?? []).map((i) => [i.h, i])), [items]);

  let barStatus: { text: string; bad: boolean };
  if (loadError) barStatus = { text: fill(t("cadEditFailed"), { reason: loadError }), bad: true };
  else if (editError) barStatus = { text: editError, bad: true };
  else if (!items) barStatus = { text: t("cadEditLoading"), bad: false };
  else if (applying) barStatus = { text: t("cadEditApplying"), bad: false };
  else barStatus = { text: items.length ? t("cadEditHint") : t("cadEditNone"), bad: false };

  const overlay = () => {
    void viewTick;
    const m = mapNow();
    if (!m) return null;
    const { w, h } = canvasSize();
    const rects: ReactElement[] = [];
    const mark = (handle: string, stroke: string, fillColor: string, dash: string | undefined, key: string) => {
      const b = effBoxes.get(handle);
      if (!b) return;
      const [x1, y1] = m.toScreen(b[0], b[3]);
      const [x2, y2] = m.toScreen(b[2], b[1]);
      if (x2 < -20 || y2 < -20 || x1 > w + 20 || y1 > h + 20) return;
      rects.push(
        <rect key={key} x={x1 - 3} y={y1 - 3} width={Math.max(x2 - x1, 2) + 6} height={Math.max(y2 - y1, 2) + 6} rx={3} stroke={stroke} strokeWidth={2} fill={fillColor} strokeDasharray={dash} />,
      );
    };
    hits.slice(0, 500).forEach((i) => mark(i.h, "#ca8a04", "rgba(250,204,21,.18)", undefined, `s${i.h}`));
    for (const handle of edits.keys()) mark(handle, "#ea580c", "rgba(234,88,12,.15)", undefined, `e${handle}`);
    if (hover && hover !== popup?.handle) mark(hover, "#3b82f6", "none", "5 3", `h${hover}`);
    if (popup) mark(popup.handle, "#2563eb", "rgba(37,99,235,.12)", undefined, `p${popup.handle}`);
    return (
      <svg className="vesk-cad__overlay" data-cad-edit-overlay="" width={w} height={h}>
        {rects}
      </svg>
    );
  };

  const popupItem = popup ? itemByHandle.get(popup.handle) : undefined;

  return (
    <div className="vesk-cad" data-cad-viewer="" data-reading-copy="unsupported">
      <div
        ref={containerRef}
        className="vesk-cad__canvas"
        aria-label={t("cadCanvas")}
        style={{ cursor: editOn ? (hover ? "pointer" : "crosshair") : undefined }}
        onPointerDown={onPointerDown}
        onPointerUp={onPointerUp}
        onPointerMove={onPointerMove}
      />
      {editOn && viewer && overlay()}
      {status && <div className="vesk-cad__status">{t(status)}</div>}
      {error && (
        <div className="vesk-cad__error" role="alert">
          {t("cadFailed")}：{t(failureKey(error))}
        </div>
      )}
      {shown && (
        <div className="vesk-cad__toolbar" data-reading-copy-ignore="">
          <button type="button" onClick={fit}>
            {t("cadFit")}
          </button>
          <button type="button" data-cad-layers="" onClick={() => setPanel(panel === "layers" ? "" : "layers")}>
            {t("cadLayers")} · {layers.length}
          </button>
          {onSaveAs && (
            <button type="button" data-cad-pdf="" disabled={pdfBusy} onClick={() => setPanel(panel === "pdf" ? "" : "pdf")}>
              {pdfBusy ? t("cadPdfBusy") : t("cadExportPdf")}
            </button>
          )}
          {onSaveAs && (
            <button type="button" data-cad-edit="" onClick={() => (editOn ? leaveEdit() : void enterEdit())}>
              {t("cadEditText")}
              {unsaved > 0 && <span className="vesk-cad__badge">{unsaved}</span>}
            </button>
          )}
        </div>
      )}
      {shown && panel === "layers" && (
        <div className="vesk-cad__layers" data-cad-layer-panel="">
          {layers.map((l) => (
            <label key={l.name}>
              <input type="checkbox" checked={!hidden.has(l.name)} onChange={(e) => toggleLayer(l.name, e.target.checked)} />
              <span>{l.displayName || l.name}</span>
            </label>
          ))}
        </div>
      )}
      {shown && panel === "pdf" && onSaveAs && (
        <div className="vesk-cad__pdf" data-cad-pdf-panel="">
          <div className="vesk-cad__caption">{t("cadPdfRange")}</div>
          {(["sheets", "whole", "view"] as const).map((r) => (
            <label key={r}>
              <input type="radio" name="cad-pdf-range" value={r} checked={pdfRange === r} onChange={() => setPdfRange(r)} />
              {t(r === "sheets" ? "cadPdfSheets" : r === "whole" ? "cadPdfWhole" : "cadPdfView")}
            </label>
          ))}
          <div className="vesk-cad__caption">{t("cadPdfPaper")}</div>
          <select value={pdfPaper} onChange={(e) => setPdfPaper(e.target.value)}>
            {PAPERS.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
          <div className="vesk-cad__caption">{t("cadPdfColor")}</div>
          <select value={pdfMono ? "mono" : "color"} onChange={(e) => setPdfMono(e.target.value === "mono")}>
            <option value="color">{t("cadPdfColorful")}</option>
            <option value="mono">{t("cadPdfMono")}</option>
          </select>
          <div className="vesk-cad__note">{t("cadPdfNote")}</div>
          <button
            type="button"
            className="vesk-cad__go"
            data-cad-pdf-go=""
            onClick={() => {
              setPanel("");
              Promise.resolve(onSaveAs("pdf")).catch((e: unknown) => showToast(fill(t("cadPdfFailed"), { reason: e instanceof Error ? e.message : String(e) })));
            }}
          >
            {t("cadPdfGo")}
          </button>
        </div>
      )}
      {toast && <div className="vesk-cad__toast">{toast}</div>}
      {shown && !editOn && <div className="vesk-cad__footer">{missingGlyphs ? t("cadMissingChars") : t("cadPreviewNote")}</div>}
      {editOn && popup && popupItem && (
        <EditPopup
          key={`${popup.handle}:${edits.get(popup.handle) ?? ""}`}
          item={popupItem}
          value={edits.get(popup.handle) ?? shownText(popupItem)}
          position={popupPosition(popup.x, popup.y, canvasSize().w, canvasSize().h)}
          onConfirm={(text) => {
            setEdit(popupItem, text);
            setPopup(null);
          }}
          onCancel={() => setPopup(null)}
        />
      )}
      {editOn && changesOpen && (
        <div className="vesk-cad__changes" data-cad-edit-changes="">
          {edits.size === 0
            ? t("cadEditNoChanges")
            : (items ?? [])
                .filter((i) => edits.has(i.h))
                .map((i) => (
                  <div key={i.h} className="vesk-cad__change">
                    <button
                      type="button"
                      className="vesk-cad__change-text"
                      onClick={() => {
                        setChangesOpen(false);
                        focusItem(i, true);
                      }}
                    >
                      <s>{shownText(i)}</s> → <span className="vesk-cad__new">{edits.get(i.h)}</span>
                    </button>
                    <button type="button" onClick={() => setEdit(i, shownText(i))}>
                      {t("cadEditUndo")}
                    </button>
                  </div>
                ))}
        </div>
      )}
      {editOn && (
        <div className="vesk-cad__bar" data-cad-edit-bar="" data-reading-copy-ignore="">
          <span className="vesk-cad__bar-status" data-cad-edit-status="" style={{ color: barStatus.bad ? "#9a3412" : "#555" }}>
            {barStatus.text}
          </span>
          <input
            type="search"
            data-cad-edit-search=""
            placeholder={t("cadEditSearch")}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHitIndex(-1);
            }}
            onKeyDown={onSearchKey}
          />
          {query.trim() && <span>{hits.length ? `${Math.max(hitIndex + 1, 0)}/${hits.length}` : t("cadEditNoMatch")}</span>}
          <button type="button" data-cad-edit-changes-btn="" style={{ color: unsaved > 0 ? "#c2410c" : "#555" }} onClick={() => setChangesOpen(!changesOpen)}>
            {fill(t("cadEditChanged"), { n: edits.size })}
            {unsaved > 0 && ` · ${t("cadEditUnsaved")}`}
          </button>
          <button type="button" disabled={edits.size === 0 || applying} onClick={undoAll}>
            {t("cadEditUndoAll")}
          </button>
          <button type="button" className="vesk-cad__save" data-cad-edit-save="" disabled={edits.size === 0 || applying} onClick={saveEdits}>
            {t("cadEditSave")}
          </button>
          <button type="button" onClick={leaveEdit}>
            {t("cadEditClose")}
          </button>
        </div>
      )}
    </div>
  );
}

const KIND_KEYS: Record<CadTextItem["k"], string> = {
  text: "cadEditKindText",
  mtext: "cadEditKindMtext",
  attrib: "cadEditKindAttrib",
  dim: "cadEditKindDim",
};

function EditPopup({
  item,
  value,
  position,
  onConfirm,
  onCancel,
}: {
  item: CadTextItem;
  value: string;
  position: { left: number; top: number };
  onConfirm: (text: string) => void;
  onCancel: () => void;
}) {
  const t = useTranslator();
  const [text, setText] = useState(value);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const original = shownText(item);
  useEffect(() => {
    area.current?.focus();
    area.current?.select();
  }, []);
  const rows = Math.min(4, Math.max(1, text.split("\n").length));
  return (
    <div className="vesk-cad__popup" data-cad-edit-popup="" style={{ left: position.left, top: position.top }} onPointerDown={(e) => e.stopPropagation()}>
      <div className="vesk-cad__popup-head">
        <span>
          {t(KIND_KEYS[item.k])}
          {item.tag ? ` · ${item.tag}` : ""}
        </span>
        {value !== original && (
          <span className="vesk-cad__was">
            {t("cadEditOriginal")}：{original}
          </span>
        )}
      </div>
      <textarea
        ref={area}
        rows={rows}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            onConfirm(text);
          } else if (e.key === "Escape") {
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <div className="vesk-cad__popup-buttons">
        {text !== original && (
          <button type="button" onClick={() => onConfirm(original)}>
            {t("cadEditRestore")}
          </button>
        )}
        <button type="button" onClick={onCancel}>
          {t("cadEditCancel")}
        </button>
        <button type="button" className="vesk-cad__ok" data-cad-edit-ok="" onClick={() => onConfirm(text)}>
          {t("cadEditOk")}
        </button>
      </div>
    </div>
  );
}
