import { useEffect, useState } from "react";
import { invokeCommand } from "../../base/ipc";
import { debugLog } from "../../base/debugLog";
import { useTranslator } from "../../document/language";
import type { LiveZoom } from "../../document/liveZoom";
import { ZoomableImage } from "./ZoomableImage";
import "./image.css";

export interface PreviewViewProps {
  path: string;
  zoom?: number;
  liveZoom?: LiveZoom;
  onZoomBy: (delta: number) => void;
  onReady: () => void;
  onReadyError: (message: string) => void;
}

// What a preview view makes of the file's bytes: the picture, or a failure text of its own.
export type MakePicture = (bytes: Uint8Array, name: string, signal: { left: boolean }) => Promise<Blob>;

export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (value instanceof Uint8Array) return value;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error("read_file_bytes answered no bytes");
}

// The shared body of the CorelDRAW, RAW and PSD views: read the file, make a picture of it, show it fitted.
export function PreviewPicture({
  path,
  zoom = 1,
  liveZoom,
  onZoomBy,
  onReady,
  onReadyError,
  make,
  sign,
  messageOf,
  logPrefix,
  displayFailure,
}: PreviewViewProps & { make: MakePicture; sign: string; messageOf: (failure: string) => string; logPrefix: string; displayFailure: string }) {
  const t = useTranslator();
  const [url, setUrl] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    const signal = { left: false };
    let objectUrl: string | null = null;
    setUrl(null);
    setFailure(null);
    const name = fileNameOf(path);
    invokeCommand<ArrayBuffer>("read_file_bytes", { path })
      .then((answer) => make(toBytes(answer), name, signal))
      .then((blob) => {
        if (signal.left) return;
        objectUrl = URL.createObjectURL(blob);
        setUrl(objectUrl);
      })
      .catch((err) => {
        if (signal.left) return;
        const text = err instanceof Error ? err.message : String(err);
        debugLog(`${logPrefix} FAILED:`, name, text);
        setFailure(text);
      });
    return () => {
      signal.left = true;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (failure) onReadyError(failure);
  }, [failure]); // eslint-disable-line react-hooks/exhaustive-deps

  if (failure) {
    return (
      <div className="vesk-image-failed" role="alert">
        <div className="vesk-image-failed-sign" aria-hidden="true">
          {sign}
        </div>
        <div>{t(messageOf(failure))}</div>
      </div>
    );
  }
  if (!url) return <div className="vesk-image-loading">…</div>;
  return (
    <div className="vesk-image-view" data-reading-copy="unsupported">
      <ZoomableImage
        src={url}
        alt={path}
        zoom={zoom}
        liveZoom={liveZoom}
        mode="fit"
        onZoomBy={onZoomBy}
        onLoad={() => onReady()}
        onError={() => {
          debugLog(`${logPrefix} img decode FAILED:`, fileNameOf(path));
          setFailure(displayFailure);
        }}
      />
    </div>
  );
}
