import { useEffect, useRef, useState } from "react";
import { fill } from "../../base/i18n";
import { readBounded } from "../../base/readBounded";
import { cameraAction } from "../../base/cameraAction";
import { registerViewerControl } from "../../base/viewerControl";
import { useTranslator } from "../../document/language";
import { BLEND_STRINGS } from "./strings";
import { BLEND_MAX_BYTES } from "./blendFile";
import type { BlendResult } from "./readBlend";
import { buildBlendScene, decodeTextures, sizeText, type BlendScene } from "./scene";

export interface BlendViewProps {
  path: string;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

const LOAD_TIMEOUT_MS = 90_000;
const newWorker = () => new Worker(new URL("./convert.worker.ts", import.meta.url), { type: "module" });

type Answer = { result?: BlendResult; error?: string };

interface Info {
  size: string;
  version: string;
  posed: boolean;
  modifiers: string[];
}

// A Blender file's visible meshes as an orbiting preview: our reader runs in a worker, the page draws.
export function BlendView({ path, onReady, onReadyError }: BlendViewProps) {
  const t = useTranslator();
  const holder = useRef<HTMLDivElement>(null);
  const callbacks = useRef({ onReady, onReadyError });
  callbacks.current = { onReady, onReadyError };
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<Info | null>(null);
  const sceneRef = useRef<BlendScene | null>(null);

  useEffect(() => {
    setLoading(true);
    setError(null);
    setInfo(null);
    const abort = new AbortController();
    let worker: Worker | null = null;
    let scene: BlendScene | null = null;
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
      const key = message in BLEND_STRINGS ? message : "blendInvalid";
      setError(key);
      setLoading(false);
      callbacks.current.onReadyError?.(key);
    };
    const timer = setTimeout(() => failWith("blendTimeout"), LOAD_TIMEOUT_MS);

    (async () => {
      // The worker's script loads while the file streams in.
      const w = newWorker();
      worker = w;
      const answered = new Promise<Answer>((resolve) => {
        w.onmessage = (event: MessageEvent<Answer>) => resolve(event.data);
        w.onerror = () => resolve({ error: "blendInvalid" });
      });
      const bytes = await readBounded(path, BLEND_MAX_BYTES, abort.signal, { read: "blendReadFailed", size: "blendSizeLimit" });
      if (done) return;
      w.postMessage(bytes.buffer, [bytes.buffer]);
      const answer = await answered;
      if (done) return;
      (worker as Worker | null)?.terminate();
      worker = null;
      const result = answer.result;
      if (!result) throw new Error(answer.error || "blendInvalid");
      const textures = await decodeTextures(result);
      if (done) {
        for (const tex of textures) tex?.dispose();
        return;
      }
      const container = holder.current;
      let built: BlendScene;
      try {
        if (!container) throw new Error("blendWebglFailed");
        built = buildBlendScene(container, result, textures);
      } catch (e) {
        throw new Error(e instanceof Error && e.message === "blendEmpty" ? "blendEmpty" : "blendWebglFailed");
      }
      scene = built;
      sceneRef.current = built;
      setInfo({ size: sizeText(built.dimensions), version: result.version, posed: result.posed, modifiers: result.unsupportedModifiers });
      unregister = registerViewerControl({
        path,
        capture: () => built.capture(),
        inspect: () => ({
          type: "blend",
          ...built.inspect(),
          dimensions: built.dimensions,
          version: result.version,
          objects: result.objects,
          triangles: result.triangles,
          textures: textures.filter(Boolean).length,
          skipped: result.skipped,
          posed: result.posed,
          unsupportedModifiers: result.unsupportedModifiers,
        }),
        act: (command) => {
          built.act(cameraAction(command));
          return built.inspect();
        },
      });
      done = true;
      clearTimeout(timer);
      setLoading(false);
      callbacks.current.onReady?.();
    })().catch((e: unknown) => failWith(typeof e === "string" ? e : e instanceof Error ? e.message : "blendInvalid"));

    return () => {
      done = true;
      clearTimeout(timer);
      teardown();
    };
  }, [path]);

  const box = { position: "absolute", zIndex: 2, fontSize: 12, color: "#333" } as const;
  return (
    <div data-blend-viewer="" style={{ position: "relative", width: "100%", height: "100%", background: "#f3f2ee", overflow: "hidden" }}>
      <div ref={holder} aria-label={t("blendCanvas")} role="img" style={{ position: "absolute", inset: 0 }} />
      {loading && !error && (
        <div style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>{t("blendLoading")}</div>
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
          <button type="button" data-blend-fit="" style={{ ...box, left: 8, top: 8 }} onClick={() => sceneRef.current?.fit()}>
            {t("skpFit")}
          </button>
          <div data-blend-info="" style={{ ...box, right: 8, top: 8, background: "rgba(255,255,255,.8)", padding: "4px 8px", borderRadius: 4 }}>
            <div>
              {t("rhinoSize")}：{info.size}
            </div>
            <div>
              Blender {info.version}
              {info.posed ? ` · ${t("blendPosed")}` : ""}
            </div>
            {info.modifiers.length > 0 && <div>{fill(t("blendModifiersSkipped"), { list: info.modifiers.join(", ") })}</div>}
          </div>
          <div style={{ ...box, left: 8, bottom: 8, color: "#666" }}>{t("blendPreviewNote")}</div>
        </>
      )}
    </div>
  );
}
