import { useCallback, useEffect, useState } from "react";
import { invokeCommand } from "../../base/ipc";
import { baseName, fileExtension } from "../../base/paths";
import { debugLog } from "../../base/debugLog";
import { fill } from "../../base/i18n";
import { decodePreviewEnvelope } from "../../base/previewEnvelope";
import { useTranslator } from "../../document/language";
import type { LiveZoom } from "../../document/liveZoom";
import { ZoomableImage } from "./ZoomableImage";
import { useViewerContextMenu, ViewerContextMenu } from "./ViewerContextMenu";
import type { ImageMetrics, ImageMode } from "./sizing";
import "./image.css";

export interface WindowsImageViewProps {
  path: string;
  generation?: number;
  zoom?: number;
  liveZoom?: LiveZoom;
  onZoomBy: (delta: number) => void;
  onZoomReset: () => void;
  onReady: () => void;
  onReadyError: (message: string) => void;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function failureHint(error: string, path: string): "nativeImageTooLarge" | "nativeHeicCodecMissing" | "nativeImageFailedHint" {
  if (error.includes("image-too-large")) return "nativeImageTooLarge";
  if (error.includes("codec-unavailable") && ["heic", "heif"].includes(fileExtension(path))) return "nativeHeicCodecMissing";
  return "nativeImageFailedHint";
}

// HEIC, HEIF and TIFF pages, decoded by the native image service one page at a time.
export function WindowsImageView({ path, generation = 0, zoom = 1, liveZoom, onZoomBy, onZoomReset, onReady, onReadyError }: WindowsImageViewProps) {
  const t = useTranslator();
  const name = baseName(path);
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [pages, setPages] = useState(1);
  const [mode, setMode] = useState<ImageMode>("fit");
  const [metrics, setMetrics] = useState<ImageMetrics | null>(null);
  const menu = useViewerContextMenu(true);

  useEffect(() => {
    let left = false;
    let objectUrl: string | null = null;
    const requestId = crypto.randomUUID();
    setUrl(null);
    setError(null);
    setMetrics(null);
    invokeCommand<ArrayBuffer>("read_windows_image_preview", { path, frameIndex: page, requestId })
      .then((answer) => {
        if (left) return;
        const preview = decodePreviewEnvelope(answer);
        objectUrl = URL.createObjectURL(preview.blob);
        setPages(preview.pages);
        setUrl(objectUrl);
      })
      .catch((err) => {
        if (left) return;
        const text = errorText(err);
        debugLog("windows image FAILED:", name, text);
        setError(text);
        onReadyError(text);
      });
    return () => {
      left = true;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
      void invokeCommand("cancel_windows_image_preview", { requestId }).catch(() => {});
    };
  }, [path, generation, page]); // eslint-disable-line react-hooks/exhaustive-deps

  // Only the source size is shown here, so a wheel step's new painted size does not render the view again.
  const onMetrics = useCallback(
    (m: ImageMetrics) => setMetrics((old) => (old && old.sourceWidth === m.sourceWidth && old.sourceHeight === m.sourceHeight ? old : m)),
    [],
  );
  const turn = (by: number) => {
    setPage((p) => Math.min(pages - 1, Math.max(0, p + by)));
    onZoomReset();
  };

  let body;
  if (error) {
    body = (
      <div className="vesk-image-failed" role="alert">
        <div>{t("imageFailed")}</div>
        <div className="vesk-image-failed-detail">{t(failureHint(error, path))}</div>
        <div className="vesk-image-failed-detail" style={{ fontSize: 12 }}>
          {name}
        </div>
      </div>
    );
  } else if (url) {
    body = (
      <>
        <ZoomableImage
          src={url}
          alt={name}
          zoom={zoom}
          liveZoom={liveZoom}
          onZoomBy={onZoomBy}
          mode={mode}
          onMetrics={onMetrics}
          onLoad={(e) => {
            const img = e.currentTarget;
            debugLog("windows image OK:", name, `${img.naturalWidth}x${img.naturalHeight}`, "page=", page + 1, "pages=", pages);
            onReady();
          }}
          onError={() => {
            setError("preview-display-failed");
            onReadyError("preview-display-failed");
          }}
        />
        <div className="vesk-image-modebar" role="group" aria-label={t("imageDisplayMode")}>
          {pages > 1 && (
            <>
              <button type="button" aria-label={t("nativeImagePrevious")} disabled={page === 0} onClick={() => turn(-1)}>
                ‹
              </button>
              <span className="vesk-image-page">{fill(t("nativeImagePage"), { page: page + 1, pages })}</span>
              <button type="button" aria-label={t("nativeImageNext")} disabled={page >= pages - 1} onClick={() => turn(1)}>
                ›
              </button>
            </>
          )}
          <button type="button" aria-pressed={mode === "fit"} onClick={() => setMode("fit")}>
            {t("imageFit")}
          </button>
          <button
            type="button"
            aria-pressed={mode === "physical"}
            onClick={() => {
              setMode("physical");
              onZoomReset();
            }}
          >
            {t("imagePhysicalPixels")}
          </button>
          {metrics && <span className="vesk-image-metrics">{fill(t("imageSourceSize"), { width: metrics.sourceWidth, height: metrics.sourceHeight })}</span>}
        </div>
      </>
    );
  } else {
    body = (
      <div className="vesk-image-loading" role="status">
        {t("nativeImageLoading")}
      </div>
    );
  }

  return (
    <div className="vesk-image-view" data-reading-copy="unsupported" onContextMenu={menu.onContextMenu}>
      {body}
      <ViewerContextMenu path={path} menu={menu.menu} onClose={() => menu.setMenu(null)} />
    </div>
  );
}
