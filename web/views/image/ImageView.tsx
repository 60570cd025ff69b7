import { useCallback, useEffect, useRef, useState, type SyntheticEvent } from "react";
import { baseName, fileExtension, isWindowsPath } from "../../base/paths";
import { debugLog } from "../../base/debugLog";
import { useTranslator } from "../../document/language";
import { takeHeldRead } from "../../document/prefetch";
import { toAssetUrl, withRevisionTag } from "../../base/assetUrl";
import type { LiveZoom } from "../../document/liveZoom";
import { sniffImageDpi } from "./sniffDpi";
import { firstImageRead, isCheckedWhole, type ImageHead } from "./imageHead";
import { svgEntitiesTooLarge } from "./svgEntities";
import { ZoomableImage } from "./ZoomableImage";
import { useViewerContextMenu, ViewerContextMenu } from "./ViewerContextMenu";
import { useImageEditor, type EditorSource } from "./useImageEditor";
import { DisplayModeBar, useMetricsFeed } from "./DisplayModeBar";
import type { ImageMode } from "./sizing";
import "./image.css";

export interface ImageViewProps {
  path: string;
  zoom?: number;
  liveZoom?: LiveZoom;
  maxZoom?: number;
  generation?: number;
  onZoomReset: () => void;
  onZoomBy: (delta: number) => void;
  onReady: () => void;
  onReadyError: (message: string) => void;
}

const MIME: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  bmp: "image/bmp",
};

export function mimeOfImage(path: string): string {
  return MIME[fileExtension(path)] ?? "application/octet-stream";
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (value instanceof Uint8Array) return value;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error("read_file_bytes answered no bytes");
}

export function ImageView({ path, zoom = 1, liveZoom, maxZoom = 40, generation = 0, onZoomReset, onZoomBy, onReady, onReadyError }: ImageViewProps) {
  const t = useTranslator();
  const name = baseName(path);
  const [source, setSource] = useState<(EditorSource & { dpi: number | null }) | null>(null);
  const [failed, setFailed] = useState(false);
  const [mode, setMode] = useState<ImageMode>("fit");
  const metrics = useMetricsFeed();
  const wrapperRef = useRef<HTMLDivElement>(null);
  const menu = useViewerContextMenu(true);

  useEffect(() => setMode("fit"), [path]);

  useEffect(() => {
    let live = true;
    let url: string | null = null;
    setFailed(false);
    setSource(null);
    metrics.set(null);
    (takeHeldRead<ArrayBuffer | ImageHead>(path) ?? firstImageRead(path))
      .then((answer) => {
        if (!live) return;
        if (!isCheckedWhole(path)) {
          const { head, stamp } = answer as ImageHead;
          // CORS-clean (the scheme answers our page's origin), so the editor draws the shown picture itself.
          setSource({ url: withRevisionTag(toAssetUrl(path), generation), bytes: null, stamp, dpi: sniffImageDpi(head) });
          return;
        }
        const bytes = toBytes(answer);
        if (svgEntitiesTooLarge(bytes)) throw new Error("svg-entity-expansion");
        url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeOfImage(path) }));
        setSource({ url, bytes, stamp: null, dpi: sniffImageDpi(bytes) });
      })
      .catch((err) => {
        if (!live) return;
        const text = err instanceof Error ? err.message : String(err);
        debugLog("image bytes FAILED:", name, "generation=", generation, text);
        setFailed(true);
        onReadyError(text);
      });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [path, generation]); // eslint-disable-line react-hooks/exhaustive-deps

  const editor = useImageEditor({ path, source, wrapperRef });
  const onMetrics = metrics.set;
  const live = useRef({ name, generation, onReady, onReadyError });
  live.current = { name, generation, onReady, onReadyError };
  const onImageLoad = useCallback((e: SyntheticEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    const { name, generation, onReady } = live.current;
    debugLog("image OK:", name, `${img.naturalWidth}x${img.naturalHeight}`, "generation=", generation);
    onReady();
  }, []);
  const onImageError = useCallback((e: SyntheticEvent<HTMLImageElement>) => {
    debugLog("image FAILED:", live.current.name);
    setFailed(true);
    live.current.onReadyError(e.type || "image-decode-failed");
  }, []);

  if (failed) {
    const tiffOnWindows = isWindowsPath(path) && ["tif", "tiff"].includes(fileExtension(path));
    return (
      <div className="vesk-image-failed" onContextMenu={menu.onContextMenu}>
        <div className="vesk-image-failed-sign" aria-hidden="true">
          🖼
        </div>
        <div>{tiffOnWindows ? t("tiffWinFailed") : t("imageFailed")}</div>
        <div className="vesk-image-failed-detail">{tiffOnWindows ? t("tiffWinHint") : name}</div>
        <ViewerContextMenu path={path} menu={menu.menu} onClose={() => menu.setMenu(null)} />
      </div>
    );
  }
  if (!source) return <div className="vesk-image-loading">…</div>;

  return (
    <div className="vesk-image-view">
      <div
        ref={wrapperRef}
        className="vesk-image-wrapper"
        style={{ cursor: editor.textMode ? "text" : undefined }}
        data-reading-copy="unsupported"
        onContextMenu={menu.onContextMenu}
        onPointerDownCapture={editor.onPointerDownCapture}
        onClickCapture={editor.onClickCapture}
      >
        <ZoomableImage
          src={editor.src ?? source.url}
          crossOrigin="anonymous"
          decoding={editor.src ? "async" : undefined}
          alt={name}
          zoom={zoom}
          liveZoom={liveZoom}
          maxZoom={maxZoom}
          sourceDpi={source.dpi}
          mode={mode}
          onZoomBy={onZoomBy}
          onMetrics={onMetrics}
          onLoad={onImageLoad}
          onError={onImageError}
        />
        {editor.ui}
      </div>
      <DisplayModeBar
        mode={mode}
        feed={metrics}
        onFit={() => setMode("fit")}
        onPhysical={() => {
          onZoomReset();
          setMode("physical");
        }}
      />
      <ViewerContextMenu path={path} menu={menu.menu} onClose={() => menu.setMenu(null)} />
    </div>
  );
}

