import { useEffect, useRef, useState, type ReactNode } from "react";
import { readBounded } from "../base/readBounded";
import { cameraAction } from "../base/cameraAction";
import type { OrbitScene } from "../base/orbitScene";
import { registerViewerControl } from "../base/viewerControl";
import { useTranslator } from "./language";

// The life of a model preview that a worker reduces to buffers and the page draws in an orbit scene: the bounded
// read, one worker per load, a time limit, the outside agent's viewer handle while shown, and teardown of all of
// it on any failure, on unmount and when the path changes.
export interface OrbitPreviewLoad<R, S extends OrbitScene, I> {
  path: string;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
  maxBytes: number;
  newWorker: () => Worker;
  // Error keys; a failure whose message is not one of `strings` shows as `invalid`.
  keys: { read: string; size: string; invalid: string; timeout: string };
  strings: Record<string, unknown>;
  // Builds the scene in the holder, or answers null when `stillWanted` turned false while it awaited.
  build: (result: R, holder: HTMLDivElement | null, stillWanted: () => boolean) => Promise<S | null> | S;
  describe: (scene: S, result: R) => I;
  inspect: (scene: S, result: R) => Record<string, unknown>;
}

const LOAD_TIMEOUT_MS = 90_000;

type Answer<R> = { result?: R; error?: string };

export function useOrbitPreview<R, S extends OrbitScene, I>(load: OrbitPreviewLoad<R, S, I>) {
  const holder = useRef<HTMLDivElement>(null);
  const latest = useRef(load);
  latest.current = load;
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<I | null>(null);
  const sceneRef = useRef<S | null>(null);
  const { path } = load;

  useEffect(() => {
    const { maxBytes, newWorker, keys, strings, build, describe, inspect } = latest.current;
    setLoading(true);
    setError(null);
    setInfo(null);
    const abort = new AbortController();
    let worker: Worker | null = null;
    let scene: S | null = null;
    let unregister: (() => void) | null = null;
    let done = false;

    const teardown = () => {
      unregister?.();
      unregister = null;
      abort.abort();
      worker?.terminate();
      worker = null;
      scene?.dispose();
      scene = null;
      sceneRef.current = null;
    };
    const failWith = (message: string) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      teardown();
      const key = message in strings ? message : keys.invalid;
      setError(key);
      setLoading(false);
      latest.current.onReadyError?.(key);
    };
    const timer = setTimeout(() => failWith(keys.timeout), LOAD_TIMEOUT_MS);

    (async () => {
      // The worker's script loads while the file streams in.
      const w = newWorker();
      worker = w;
      const answered = new Promise<Answer<R>>((resolve) => {
        w.onmessage = (event: MessageEvent<Answer<R>>) => resolve(event.data);
        w.onerror = () => resolve({ error: keys.invalid });
      });
      const bytes = await readBounded(path, maxBytes, abort.signal, { read: keys.read, size: keys.size });
      if (done) return;
      w.postMessage(bytes.buffer, [bytes.buffer]);
      const answer = await answered;
      if (done) return;
      (worker as Worker | null)?.terminate();
      worker = null;
      const result = answer.result;
      if (!result) throw new Error(answer.error || keys.invalid);
      const built = await build(result, holder.current, () => !done);
      if (!built) return;
      if (done) {
        built.dispose();
        return;
      }
      scene = built;
      sceneRef.current = built;
      setInfo(describe(built, result));
      unregister = registerViewerControl({
        path,
        capture: () => built.capture(),
        inspect: () => inspect(built, result),
        act: (command) => {
          built.act(cameraAction(command));
          return built.inspect();
        },
      });
      done = true;
      clearTimeout(timer);
      setLoading(false);
      latest.current.onReady?.();
    })().catch((e: unknown) => failWith(typeof e === "string" ? e : e instanceof Error ? e.message : keys.invalid));

    return () => {
      done = true;
      clearTimeout(timer);
      teardown();
    };
  }, [path]);

  return { holder, loading, error, info, sceneRef };
}

export interface OrbitPreviewFrameProps {
  // Names the view's data attributes (`data-<kind>-viewer`, `-fit`, `-info`) that tests and tools find it by.
  kind: string;
  canvasLabel: string;
  loadingText: string;
  preview: { holder: React.RefObject<HTMLDivElement | null>; loading: boolean; error: string | null; sceneRef: React.RefObject<OrbitScene | null> };
  shown: boolean;
  details: ReactNode;
  note: string;
}

export function OrbitPreviewFrame({ kind, canvasLabel, loadingText, preview, shown, details, note }: OrbitPreviewFrameProps) {
  const t = useTranslator();
  const { holder, loading, error, sceneRef } = preview;
  const box = { position: "absolute", zIndex: 2, fontSize: 12, color: "#333" } as const;
  return (
    <div {...{ [`data-${kind}-viewer`]: "" }} style={{ position: "relative", width: "100%", height: "100%", background: "#f3f2ee", overflow: "hidden" }}>
      <div ref={holder} aria-label={canvasLabel} role="img" style={{ position: "absolute", inset: 0 }} />
      {loading && !error && (
        <div style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>{loadingText}</div>
      )}
      {error && (
        <div role="alert" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}>
          <span style={{ background: "var(--c-bg-3)", color: "var(--c-warn-6)", padding: "8px 12px", borderRadius: 6 }}>
            {t("model3dFailed")}：{t(error)}
          </span>
        </div>
      )}
      {shown && (
        <>
          <button type="button" {...{ [`data-${kind}-fit`]: "" }} style={{ ...box, left: 8, top: 8 }} onClick={() => sceneRef.current?.fit()}>
            {t("skpFit")}
          </button>
          <div {...{ [`data-${kind}-info`]: "" }} style={{ ...box, right: 8, top: 8, background: "rgba(255,255,255,.8)", padding: "4px 8px", borderRadius: 4 }}>
            {details}
          </div>
          <div style={{ ...box, left: 8, bottom: 8, color: "#666" }}>{note}</div>
        </>
      )}
    </div>
  );
}
