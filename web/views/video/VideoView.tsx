import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { toMediaUrl } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { displayName } from "../../base/paths";
import { useTranslator } from "../../document/language";
import { bindReadingCopy } from "../../document/readingCopy";
import { nextRotation, stageCentred, videoStyle, type Rotation } from "./videoLayout";
import "./video.css";

export interface VideoViewProps {
  path: string;
  zoom?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

export const VIDEO_DECODE_FAILED = "video-decode-failed";

export function VideoView({ path, zoom = 1, onReady, onReadyError }: VideoViewProps) {
  const t = useTranslator();
  const name = displayName(path, "");
  const [rotation, setRotation] = useState<Rotation>(0);
  const [stage, setStage] = useState({ width: 0, height: 0 });
  const stageRef = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onReady, onReadyError });
  callbacks.current = { onReady, onReadyError };
  // Ready once per path: the element says it can play again after every seek.
  const readyFor = useRef<string | null>(null);

  useEffect(() => setRotation(0), [path]);
  useEffect(() => (stageRef.current ? bindReadingCopy(stageRef.current) : undefined), []);

  // A turned video follows the stage's size.
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el || rotation === 0) return;
    const measure = () => setStage({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [rotation]);

  const label = t("videoRotate");
  return (
    <div
      ref={stageRef}
      className={stageCentred(zoom, rotation) ? "vesk-video-stage vesk-video-centred" : "vesk-video-stage"}
      data-reading-copy="unsupported"
    >
      <video
        key={path}
        className="vesk-video"
        src={toMediaUrl(path)}
        controls
        data-video-rotation={rotation}
        style={videoStyle(zoom, rotation, stage.width, stage.height)}
        onCanPlay={() => {
          if (readyFor.current === path) return;
          readyFor.current = path;
          debugLog("video OK:", name);
          callbacks.current.onReady?.();
        }}
        onError={() => {
          debugLog("video FAILED:", name);
          callbacks.current.onReadyError?.(VIDEO_DECODE_FAILED);
        }}
      />
      <button
        type="button"
        className="vesk-video-rotate"
        title={label}
        aria-label={label}
        onClick={() => setRotation((r) => nextRotation(r))}
      >
        {"↻ "}
        {label}
      </button>
    </div>
  );
}
