import { useEffect, useRef, useState } from "react";
import { toAssetUrl } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { fill } from "../../base/i18n";
import { invokeCommand } from "../../base/ipc";
import { useTranslator } from "../../document/language";
import { ClassicModelView } from "./ClassicModelView";
import { LargeModelView } from "./LargeModelView";
import {
  STEP_WORKER_LIMIT,
  baseNameOf,
  crashGigabytes,
  formatElapsed,
  isStepPath,
  memoryWarning,
  routeForFile,
  routeForStepGlb,
  stepErrorText,
  type ModelRoute,
} from "./routing";
import { cancelStepJob, convertStepNative, releaseStepGlb, statSize } from "./stepJobs";

export { LARGE_MODEL_BYTES } from "./routing";

export interface Model3DViewProps {
  path: string;
  zoom?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

async function systemMemory(): Promise<number | null> {
  try {
    const v = await invokeCommand<number>("system_memory_bytes");
    return typeof v === "number" && v > 0 ? v : null;
  } catch {
    return null;
  }
}

// Decides how a model is shown (STEP through the converter, with progress and cancel) and mounts the
// renderer.
export function Model3DView({ path, onReady, onReadyError }: Model3DViewProps) {
  const t = useTranslator();
  const [route, setRoute] = useState<ModelRoute | null>(null);
  const [phase, setPhase] = useState<{ phase: string | null; progress: number | null }>({ phase: null, progress: null });
  const [warning, setWarning] = useState<{ need: number; have: number } | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [cancelled, setCancelled] = useState(false);
  const glbPath = useRef<string | null>(null);
  const job = useRef<number | null>(null);
  const cancelledRef = useRef(false);
  const callbacks = useRef({ onReady, onReadyError, t });
  callbacks.current = { onReady, onReadyError, t };
  const step = isStepPath(path);
  const name = baseNameOf(path);

  useEffect(() => {
    let live = true;
    setRoute(null);
    setPhase({ phase: null, progress: null });
    setWarning(null);
    setElapsed(0);
    setError(null);
    setCancelled(false);
    cancelledRef.current = false;
    glbPath.current = null;
    job.current = null;
    let timer: ReturnType<typeof setInterval> | null = null;

    const fail = (text: string) => {
      debugLog("3d FAILED:", name, text);
      setError(text);
      callbacks.current.onReadyError?.(text);
    };

    if (!step) {
      void statSize(path).then((size) => {
        if (live) setRoute(routeForFile(path, size, toAssetUrl(path)));
      });
    } else {
      const started = Date.now();
      timer = setInterval(() => live && setElapsed(Math.floor((Date.now() - started) / 1000)), 1000);
      // The memory estimate runs beside the conversion and never holds it up.
      void Promise.all([statSize(path), systemMemory()]).then(([size, memory]) => {
        if (live) setWarning(memoryWarning(size, memory));
      });
      (async () => {
        const glb = await convertStepNative(
          path,
          (n) => (job.current = n),
          (p, progress) => live && setPhase({ phase: p, progress }),
        );
        if (!live) {
          releaseStepGlb(glb);
          return;
        }
        if (timer) clearInterval(timer);
        if (!glb) {
          debugLog("step: native unavailable, wasm fallback:", name);
          setRoute({ kind: "classic" });
          return;
        }
        glbPath.current = glb;
        const size = await statSize(glb);
        if (!live) return;
        setRoute(routeForStepGlb(glb, size, toAssetUrl(glb)));
      })().catch(async (err: unknown) => {
        if (timer) clearInterval(timer);
        if (!live || cancelledRef.current) return;
        const code = typeof err === "string" ? err : err instanceof Error ? err.message : String(err);
        if (code === "stepNativeCrashed") {
          const size = await statSize(path);
          if (!live) return;
          debugLog("step: native crashed", name, size);
          if (size !== null && size <= STEP_WORKER_LIMIT) {
            setRoute({ kind: "classic" });
            return;
          }
          fail(fill(callbacks.current.t("stepNativeCrashed"), { gb: crashGigabytes(size) }));
          return;
        }
        fail(stepErrorText(callbacks.current.t, code));
      });
    }
    return () => {
      live = false;
      if (timer) clearInterval(timer);
      if (job.current !== null) cancelStepJob(job.current);
      releaseStepGlb(glbPath.current);
      glbPath.current = null;
    };
  }, [path, step, name]);

  const ready = () => {
    // The renderer has read the converted model: it is not needed any more.
    releaseStepGlb(glbPath.current);
    glbPath.current = null;
    callbacks.current.onReady?.();
  };
  const readyError = (message: string) => callbacks.current.onReadyError?.(message);

  const cancel = () => {
    cancelledRef.current = true;
    setCancelled(true);
    if (job.current !== null) cancelStepJob(job.current);
    debugLog("step: cancelled by user", name);
  };

  if (cancelled) {
    return <div className="vesk-model3d-message" style={centred}>{t("stepCancelledByUser")}</div>;
  }
  if (error) {
    return (
      <div role="alert" className="vesk-model3d-message" style={centred}>
        {t("model3dFailed")}：{error}
      </div>
    );
  }
  if (!route) {
    const title = step ? (phase.phase ? t(`stepPhase_${phase.phase}`) : t("stepLoading")) : t("model3dLoading");
    return (
      <div data-step-progress="" style={{ ...centred, flexDirection: "column", gap: 8 }}>
        <div>
          {title}
          {step && phase.progress !== null && (
            <span style={{ fontVariantNumeric: "tabular-nums" }}> {Math.round(phase.progress * 100)}%</span>
          )}
        </div>
        {step && elapsed >= 5 && <div style={{ fontVariantNumeric: "tabular-nums" }}>{formatElapsed(t, elapsed)}</div>}
        {step && warning && (
          <div style={{ color: "var(--warning, #b26a00)", maxWidth: 420, textAlign: "center" }}>
            {fill(t("stepMemWarn"), { need: warning.need, have: warning.have })}
          </div>
        )}
        {step && (
          <button type="button" onClick={cancel}>
            {t("stepCancel")}
          </button>
        )}
      </div>
    );
  }
  if (route.kind === "large") {
    const largeFailed = (message: string) => {
      // The classic view takes over; no error is shown for the large attempt.
      debugLog("3d large → classic fallback:", message);
      setRoute({ kind: "classic", ...(route.stepGlbPath ? { stepGlbPath: route.stepGlbPath } : {}) });
    };
    return (
      <LargeModelView
        path={path}
        url={route.url}
        size={route.size}
        format={route.format}
        unit={step ? "mm" : ""}
        zUp={step}
        onReady={ready}
        onFailed={largeFailed}
      />
    );
  }
  return <ClassicModelView path={path} stepGlbPath={route.stepGlbPath} onReady={ready} onReadyError={readyError} />;
}

const centred = {
  width: "100%",
  height: "100%",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  padding: 24,
  textAlign: "center",
} as const;
