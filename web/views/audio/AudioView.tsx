import { useEffect, useRef, useState } from "react";
import { toAssetUrl, toMediaUrl } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { invokeCommand } from "../../base/ipc";
import { displayName } from "../../base/paths";
import { useTranslator } from "../../document/language";
import { bindReadingCopy } from "../../document/readingCopy";
import { isOggPath, useOggFallback } from "./oggFallback";
import "./audio.css";

export interface AudioViewProps {
  path: string;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

// The answer of `read_audio_meta`.
export interface AudioMeta {
  title: string | null;
  artist: string | null;
  album: string | null;
  durationSecs: number | null;
  hasCover: boolean;
  coverMime: string | null;
}

export const AUDIO_DECODE_FAILED = "audio-decode-failed";

function toBytes(answer: unknown): Uint8Array<ArrayBuffer> {
  if (answer instanceof Uint8Array) return new Uint8Array(answer);
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array();
}

export function AudioView({ path, onReady, onReadyError }: AudioViewProps) {
  const t = useTranslator();
  const name = displayName(path, "");
  const [meta, setMeta] = useState<AudioMeta | null>(null);
  const [coverUrl, setCoverUrl] = useState<string | null>(null);
  const fallback = useOggFallback(path, toAssetUrl(path));
  const rootRef = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onReady, onReadyError });
  callbacks.current = { onReady, onReadyError };

  useEffect(() => (rootRef.current ? bindReadingCopy(rootRef.current) : undefined), []);

  // Tags and cover of this path; the answers for an older path are dropped.
  useEffect(() => {
    let live = true;
    let url: string | null = null;
    setMeta(null);
    setCoverUrl(null);
    (async () => {
      try {
        const m = await invokeCommand<AudioMeta>("read_audio_meta", { path });
        if (!live) return;
        setMeta(m);
        if (!m.hasCover) return;
        const bytes = toBytes(await invokeCommand("read_audio_cover", { path }));
        if (!live || bytes.length === 0) return;
        url = URL.createObjectURL(new Blob([bytes], { type: m.coverMime ?? "" }));
        setCoverUrl(url);
      } catch (err) {
        if (live) debugLog("audio meta skipped:", displayName(path, ""), String(err));
      }
    })();
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [path]);

  const report = () => {
    debugLog("audio FAILED:", name);
    callbacks.current.onReadyError?.(AUDIO_DECODE_FAILED);
  };

  useEffect(() => {
    if (fallback.state === "failed") report();
    // Only the change of state reports.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fallback.state]);

  const source = fallback.wavUrl ?? toMediaUrl(path);
  // Ready once per path: the element says it can play again after every seek.
  const readyFor = useRef<string | null>(null);
  const onCanPlay = () => {
    if (readyFor.current === path) return;
    readyFor.current = path;
    debugLog("audio OK:", name);
    callbacks.current.onReady?.();
  };
  const onError = () => {
    if (!fallback.wavUrl && isOggPath(path)) {
      if (fallback.state === "idle") fallback.start();
      return;
    }
    report();
  };

  const details = [meta?.artist, meta?.album].filter((v): v is string => !!v).join(" · ");
  const hasCover = coverUrl !== null;
  return (
    <div className="vesk-audio" ref={rootRef} data-audio-path={path}>
      {coverUrl && (
        <img
          className="vesk-audio-cover"
          src={coverUrl}
          alt={t("audioCoverAlt")}
          draggable={false}
          onError={() => setCoverUrl(null)}
        />
      )}
      <div className={meta?.title ? "vesk-audio-title" : "vesk-audio-title vesk-audio-title-muted"}>
        {hasCover ? "" : "♪ "}
        {meta?.title ?? name}
      </div>
      {details && <div className="vesk-audio-details">{details}</div>}
      {fallback.state === "decoding" && <div className="vesk-audio-notice">{t("audioDecoding")}</div>}
      <audio key={source} className="vesk-audio-player" controls src={source} onCanPlay={onCanPlay} onError={onError} />
    </div>
  );
}
