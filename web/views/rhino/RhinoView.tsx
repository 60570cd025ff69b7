import { useEffect, useRef, useState } from "react";
import { fill } from "../../base/i18n";
import { readBounded } from "../../base/readBounded";
import { registerViewerControl } from "../../base/viewerControl";
import { useTranslator } from "../../document/language";
import { RHINO_STRINGS } from "./strings";
import { RHINO_MAX_BYTES, type RhinoResult } from "./convert";
import { buildRhinoScene, sizeText, type RhinoScene } from "./scene";
import { cameraAction } from "../../base/cameraAction";

export interface RhinoViewProps {
  path: string;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

const LOAD_TIMEOUT_MS = 90_000;
const newWorker = () => new Worker(new URL("./convert.worker.ts", import.meta.url), { type: "module" });

type Answer = { result?: RhinoResult; error?: string };

// A Rhino model as an orbiting preview: the worker reduces the file to coloured buffers, the page draws them.
export function RhinoView({ path, onReady, onReadyError }: RhinoViewProps) {
  const t = useTranslator();
  const holder = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onReady, onReadyError });
  callbacks.current = { onReady, onReadyError };
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<{ size: string; skipped: number } | null>(null);
  const sceneRef = useRef<RhinoScene | null>(null);

  useEffect(() => {
    setLoading(true);
    setError(null);
    setInfo(null);
    const abort = new AbortController();
    let worker: Worker | null = null;
    let scene: RhinoScene | null = null;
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
      const key = message in RHINO_STRINGS ? message : "rhinoInvalid";
      setError(key);
      setLoading(false);
      callbacks.current.onReadyError?.(message);
    };
    const timer = setTimeout(() => failWith("rhinoTimeout"), LOAD_TIMEOUT_MS);

    const show = (result: RhinoResult) => {
      const container = holder.current;
      if (!container) throw new Error("rhinoWebglFailed");
      try {
        scene = buildRhinoScene(container, result);
      } catch (e) {
        throw new Error(e instanceof Error && e.message === "rhinoEmpty" ? "rhinoEmpty" : "rhinoWebglFailed");
      }
      sceneRef.current = scene;
      const shown = scene;
      setInfo({ size: sizeText(shown.dimensions, result.units), skipped: result.skipped });
      unregister = registerViewerControl({
        path,
        capture: () => shown.capture(),
        inspect: () => ({ type: "3dm", ...shown.inspect(), dimensions: shown.dimensions, units: result.units, objects: result.objects, skipped: result.skipped, parts: result.parts.length }),
        act: (command) => {
          shown.act(cameraAction(command));
          return shown.inspect();
        },
      });
      done = true;
      clearTimeout(timer);
      setLoading(false);
      callbacks.current.onReady?.();
    };

    (async () => {
      const bytes = await readBounded(path, RHINO_MAX_BYTES, abort.signal, { read: "rhinoReadFailed", size: "rhinoSizeLimit" });
      if (done) return;
      const answer = await new Promise<Answer>((resolve) => {
        const w = newWorker();
        worker = w;
        w.onmessage = (event: MessageEvent<Answer>) => resolve(event.data);
        w.onerror = () => resolve({ error: "rhinoInvalid" });
        w.postMessage(bytes.buffer, [bytes.buffer]);
      });
      if (done) return;
      (worker as Worker | null)?.terminate();
      worker = null;
      if (!answer.result) throw new Error(answer.error || "rhinoInvalid");
      show(answer.result);
    })().catch((e: unknown) => failWith(typeof e === "string" ? e : e instanceof Error ? e.message : "rhinoInvalid"));

    return () => {
      done = true;
      clearTimeout(timer);
      teardown();
    };
  }, [path]);

  const box = { position: "absolute", zIndex: 2, fontSize: 12, color: "#333" } as const;
  return (
    <div data-rhino-viewer="" style={{ position: "relative", width: "100%", height: "100%", background: "#f3f2ee", overflow: "hidden" }}>
      <div ref={holder} aria-label={t("rhinoCanvas")} role="img" style={{ position: "absolute", inset: 0 }} />
      {loading && !error && (
        <div style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>{t("rhinoLoading")}</div>
      )}
      {error && (
        <div role="alert" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}>
          <span style={{ background: "var(--c-bg-3)", color: "var(--c-warn-6)", padding: "8px 12px", borderRadius: 6 }}>
            {t("model3dFailed")}：{t(error)}
          </span>
        </div>
      )}
      {info && (
        <>
          <button type="button" data-rhino-fit="" style={{ ...box, left: 8, top: 8 }} onClick={() => sceneRef.current?.fit()}>
            {t("skpFit")}
          </button>
          <div data-rhino-info="" style={{ ...box, right: 8, top: 8, background: "rgba(255,255,255,.8)", padding: "4px 8px", borderRadius: 4 }}>
            <div>
              {t("rhinoSize")}：{info.size}
            </div>
            {info.skipped > 0 && <div>{fill(t("rhinoSkipped"), { n: info.skipped })}</div>}
          </div>
          <div style={{ ...box, left: 8, bottom: 8, color: "#666" }}>{t("skpPreviewNote")}</div>
        </>
      )}
    </div>
  );
}
