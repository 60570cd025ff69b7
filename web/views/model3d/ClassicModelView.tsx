import { useCallback, useEffect, useRef, useState } from "react";
import {
  Direction,
  EmbeddedViewer,
  IntersectionMode,
  RGBAColor,
  ShadingType,
} from "online-3d-viewer";
import { toAssetUrl } from "../../base/assetUrl";
import { debugLog } from "../../base/debugLog";
import { invokeCommand } from "../../base/ipc";
import { captureCanvas, registerViewerControl } from "../../base/viewerControl";
import { observeThemeChanges, skinBaseColor } from "../../base/theme";
import { useTranslator } from "../../document/language";
import { loadGltfCompanions, loadObjCompanions, type Companion } from "./companions";
import { boundingSphereOf, loadDirectGlb, readsDirectly, sceneCounts, type SceneCounts } from "./directGlb";
import { MeasureOverlay, type Point3 } from "./MeasureOverlay";
import { disposeGroup, measureMarkers } from "./measureMarkers";
import { LARGE_MODEL_BYTES, baseNameOf, formatElapsed, isStepPath, stepErrorText } from "./routing";
import { convertStepInWorker, statSize } from "./stepJobs";
import { readWhole } from "./large/readRanges";
import { cameraAction } from "../../base/cameraAction";
import { holdPageCompositing } from "../../base/pageCompositing";
import { environmentTexture, loadPrefiltered } from "./prefilteredEnvironment";

export interface ClassicModelViewProps {
  path: string;
  stepGlbPath?: string;
  onReady: () => void;
  onReadyError: (message: string) => void;
}

const DEFAULT_BACKGROUND: [number, number, number] = [243, 242, 238];

export function modelBackground(): [number, number, number] {
  return skinBaseColor() ?? DEFAULT_BACKGROUND;
}

function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("unexpected byte answer");
}

const readBytes = async (p: string) => toBytes(await invokeCommand("read_file_bytes", { path: p }));

// The model itself is read through the asset scheme in ranges (see readRanges.ts: one answer of 24 MB
// costs seconds inside WebKit, ranges of a megabyte a fraction of one); a file the scheme does not serve
// is read whole by `fallback` as before.
async function readModel(p: string, fallback: (p: string) => Promise<Uint8Array> = readBytes): Promise<Uint8Array> {
  const size = await statSize(p);
  if (size === null || size === 0) return fallback(p);
  try {
    return await readWhole(toAssetUrl(p), size);
  } catch {
    return fallback(p);
  }
}

// The converter's GLB, in one answer of the asset scheme.
async function fetchWhole(p: string): Promise<Uint8Array> {
  const res = await fetch(toAssetUrl(p));
  if (!res.ok) throw "stepInvalidFile";
  return new Uint8Array(await res.arrayBuffer());
}

function asFile(name: string, bytes: Uint8Array): File {
  return new File([bytes as Uint8Array<ArrayBuffer>], name);
}

interface Shown {
  viewer: EmbeddedViewer;
  diagonal: number;
  markers: import("three").Group | null;
}

const ENVIRONMENT_WAIT_MS = 3000;

// Resolves once `environment` has settled, or after a short wait.
function environmentReady(environment: Promise<unknown>): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ENVIRONMENT_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    environment.then(done, done);
  });
}

export function ClassicModelView({ path, stepGlbPath, onReady, onReadyError }: ClassicModelViewProps) {
  const t = useTranslator();
  useEffect(() => holdPageCompositing(), []);
  const container = useRef<HTMLDivElement>(null);
  const [loadingText, setLoadingText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [size, setSize] = useState<Point3 | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [points, setPoints] = useState<Point3[]>([]);
  const shown = useRef<Shown | null>(null);
  const measuringRef = useRef(false);
  measuringRef.current = measuring;
  const callbacks = useRef({ onReady, onReadyError, t });
  callbacks.current = { onReady, onReadyError, t };
  const step = isStepPath(path);
  const unit = step ? "mm" : null;

  useEffect(() => {
    let live = true;
    let worker: Worker | null = null;
    let timer: ReturnType<typeof setInterval> | null = null;
    let viewer: EmbeddedViewer | null = null;
    let unregister: (() => void) | null = null;
    let stopTheme: (() => void) | null = null;
    let environment: import("three").Texture | null = null;
    const name = baseNameOf(path);
    const tr = () => callbacks.current.t;
    setError(null);
    setSize(null);
    setPoints([]);
    setMeasuring(false);
    shown.current = null;
    setLoadingText(tr()("model3dLoading"));

    const fail = (text: string) => {
      if (!live) return;
      const shownText = stepErrorText(tr(), text);
      debugLog("3d FAILED:", name, shownText);
      setLoadingText(null);
      setError(shownText);
      callbacks.current.onReadyError(shownText);
    };

    (async () => {
      // The model's name and bytes; they become a File only for the engine's import, since a File hands its
      // bytes to WebKit's blob store in another process, a copy the direct road never reads.
      let main: { name: string; bytes: Uint8Array };
      let companions: Companion[] = [];
      let directBytes: Uint8Array | null = null;
      // A model file is read while the viewer (its WebGL context, its environment) is made.
      const reading = step ? null : readModel(path);
      reading?.catch(() => {});
      const prefiltered = loadPrefiltered();
      prefiltered.catch(() => {});
      if (!container.current) return;
      container.current.replaceChildren();
      const [r, g, b] = modelBackground();
      const v: EmbeddedViewer = new EmbeddedViewer(container.current, {
        backgroundColor: new RGBAColor(r, g, b, 255),
        onModelLoaded: () => shownModel(null),
        onModelLoadFailed: () => {
          if (!live) return;
          setLoadingText(null);
          setError("Invalid model");
          callbacks.current.onReadyError("Invalid model");
        },
      });
      // What the view does once the model is in the engine's viewer: the engine's own import leaves its
      // model to count, a scene built by three.js's loader brings its counts along.
      const shownModel = (counts: SceneCounts | null) => {
        if (!live) return;
        const engine = v.GetViewer();
        if (step) {
          engine.SetUpVector(Direction.Z, false);
          engine.FitSphereToWindow(engine.GetBoundingSphere(() => true), false);
        }
        const box = engine.GetBoundingBox(() => true) as import("three").Box3 | null;
        const extent = box ? { x: box.max.x - box.min.x, y: box.max.y - box.min.y, z: box.max.z - box.min.z } : { x: 0, y: 0, z: 0 };
        setSize(extent);
        shown.current = { viewer: v, diagonal: Math.hypot(extent.x, extent.y, extent.z), markers: null };
        engine.SetMouseClickHandler((button: number, mouse: unknown) => {
          if (!measuringRef.current || button !== 1) return;
          const hit = engine.GetMeshIntersectionUnderMouse(IntersectionMode.MeshOnly, mouse) as { point?: Point3 } | null;
          if (!hit?.point) return;
          const p = { x: hit.point.x, y: hit.point.y, z: hit.point.z };
          setPoints((old) => (old.length >= 2 ? [p] : [...old, p]));
        });
        unregister = registerViewerControl({
          path,
          inspect: () => {
            const cam = engine.GetCamera() as { eye: Point3; center: Point3; up: Point3; fov: number };
            const model = v.GetModel() as { MeshCount(): number; VertexCount(): number; TriangleCount(): number; MaterialCount(): number } | null;
            const xyz = (p: Point3) => ({ x: p.x, y: p.y, z: p.z });
            return {
              type: "model3d",
              unit,
              size: extent,
              meshes: counts?.meshes ?? model?.MeshCount() ?? 0,
              vertices: counts?.vertices ?? model?.VertexCount() ?? 0,
              triangles: counts?.triangles ?? model?.TriangleCount() ?? 0,
              materials: counts?.materials ?? model?.MaterialCount() ?? 0,
              bounds: box ? { min: xyz(box.min), max: xyz(box.max) } : null,
              camera: { eye: xyz(cam.eye), center: xyz(cam.center), up: xyz(cam.up), fov: cam.fov },
            };
          },
          capture: () => {
            engine.Render();
            return captureCanvas(engine.GetCanvas() as HTMLCanvasElement);
          },
          act: (command) => {
            const a = cameraAction(command);
            const nav = engine.navigation;
            if (a.action === "fit") engine.FitSphereToWindow(engine.GetBoundingSphere(() => true), false);
            else if (a.action === "orbit") nav.Orbit((a.x * 180) / Math.PI, (a.y * 180) / Math.PI);
            else if (a.action === "pan") nav.Pan(a.x, a.y);
            else if (a.action === "zoom") nav.Zoom(1 - 1 / (a.factor as number));
            nav.Update();
            engine.Render();
          },
        });
        setLoadingText(null);
        callbacks.current.onReady();
        debugLog("3d loaded OK:", name);
      };
      viewer = v;
      const scene = v.GetViewer().scene as { environmentIntensity?: number };
      scene.environmentIntensity = 1.35;
      // The lighting arrives on its own, as the engine's own environment map would: its shading takes it
      // from there, and whatever is already shown is drawn again in it.
      const lit = prefiltered.then((p) => {
        if (!live) return;
        environment = environmentTexture(p);
        const engine = v.GetViewer();
        engine.shadingModel.environment = environment;
        engine.shadingModel.UpdateShading();
        engine.Render();
      });
      lit.catch((err: unknown) => debugLog("3d environment unavailable:", String(err)));
      stopTheme = observeThemeChanges(() => {
        const [r2, g2, b2] = modelBackground();
        v.GetViewer().SetBackgroundColor(new RGBAColor(r2, g2, b2, 255));
        v.GetViewer().Render();
      });
      if (step && stepGlbPath) {
        main = { name: name.replace(/\.(step|stp)$/i, ".glb"), bytes: await readModel(stepGlbPath, fetchWhole) };
      } else if (step) {
        debugLog("step: native unavailable, wasm fallback:", name);
        const started = Date.now();
        setLoadingText(tr()("stepLoading"));
        timer = setInterval(() => {
          const s = Math.floor((Date.now() - started) / 1000);
          if (live && s >= 5) setLoadingText(`${tr()("stepLoading")} ${formatElapsed(tr(), s)}`);
        }, 1000);
        const bytes = await readBytes(path);
        if (!live) return;
        const glb = await convertStepInWorker(bytes, (w) => (worker = w));
        worker = null;
        main = { name: name.replace(/\.(step|stp)$/i, ".glb"), bytes: glb };
      } else {
        const bytes = await (reading as Promise<Uint8Array>);
        if (!live) return;
        main = { name, bytes };
        if (/\.glb$/i.test(name) && readsDirectly(bytes)) directBytes = bytes;
        if (/\.obj$/i.test(name)) {
          companions = await loadObjCompanions(path, bytes, readBytes, statSize);
          if (companions.length) debugLog("obj companions:", companions.map((c) => c.name).join(","));
        } else if (/\.gltf$/i.test(name)) {
          companions = await loadGltfCompanions(path, bytes, LARGE_MODEL_BYTES, readBytes, statSize);
        }
      }
      if (timer) clearInterval(timer);
      if (!live) return;
      debugLog("3d open:", name);
      if (directBytes) {
        // three.js's loader builds the scene; what it refuses still goes to the engine, which says why.
        let root = await loadDirectGlb(directBytes).catch((err: unknown) => {
          debugLog("3d direct GLB refused, engine instead:", name, String(err));
          return null;
        });
        const counts = root ? sceneCounts(root) : null;
        if (!live || counts?.meshes === 0) {
          disposeGroup(root);
          root = null;
        }
        if (!live) return;
        if (root && counts) {
          const engine = v.GetViewer();
          // Each of the viewer's calls below draws at once, and a frame of a million triangles costs about a
          // second in a software GL: the camera is placed while the scene is still empty, so that only the
          // last call draws the model. The engine lights a glTF import with its physical shading; it picks
          // the shading from the first material's type, which the loader's MeshPhysicalMaterial does not
          // name, so the shading is set first and kept.
          // The environment lighting arrives on its own; when it lands after the model the viewer draws the
          // whole model again, so the model waits for it (briefly: without it the model is still shown).
          await environmentReady(lit);
          if (!live) {
            disposeGroup(root);
            return;
          }
          const sphere = boundingSphereOf(root);
          engine.AdjustClippingPlanesToSphere(sphere);
          engine.SetUpVector(Direction.Y, false);
          engine.FitSphereToWindow(sphere, false);
          engine.shadingModel.SetShadingType(ShadingType.Physical);
          engine.SetMainObject(root);
          if (engine.shadingModel.type !== ShadingType.Physical) engine.shadingModel.SetShadingType(ShadingType.Physical);
          shownModel(counts);
          return;
        }
      }
      v.LoadModelFromFileList([asFile(main.name, main.bytes), ...companions.map((c) => asFile(c.name, c.bytes))]);
    })().catch((err: unknown) => fail(typeof err === "string" ? err : err instanceof Error ? err.message : String(err)));

    return () => {
      live = false;
      if (timer) clearInterval(timer);
      unregister?.();
      stopTheme?.();
      (worker as Worker | null)?.terminate();
      disposeGroup(shown.current?.markers ?? null);
      shown.current = null;
      try {
        viewer?.Destroy();
      } catch {
        // the engine may already be half torn down
      }
      environment?.dispose();
    };
  }, [path, stepGlbPath, step, unit]);

  // Markers follow the points. With none drawn and none to draw nothing is redrawn: a frame of a large
  // model is costly.
  useEffect(() => {
    const s = shown.current;
    if (!s || (points.length === 0 && !s.markers)) return;
    const engine = s.viewer.GetViewer();
    engine.ClearExtra();
    disposeGroup(s.markers);
    s.markers = null;
    if (points.length > 0) {
      s.markers = measureMarkers(points, s.diagonal);
      engine.AddExtraObject(s.markers);
    }
    engine.Render();
  }, [points]);

  useEffect(() => {
    const canvas = container.current?.querySelector("canvas");
    if (canvas) canvas.style.cursor = measuring ? "crosshair" : "";
    if (!measuring) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setPoints([]);
      setMeasuring(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [measuring]);

  const toggle = useCallback(() => {
    setMeasuring((m) => {
      if (m) setPoints([]);
      return !m;
    });
  }, []);

  return (
    <div className="vesk-model3d" style={{ position: "relative", width: "100%", height: "100%", overflow: "hidden" }}>
      <div ref={container} style={{ position: "absolute", inset: 0 }} />
      {size && !error && (
        <MeasureOverlay size={size} unit={unit} measuring={measuring} points={points} onToggleMeasure={toggle} />
      )}
      {loadingText && !error && (
        <div data-model3d-loading="" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>
          {loadingText}
        </div>
      )}
      {error && (
        <div role="alert" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", padding: 24 }}>
          {t("model3dFailed")}：{error}
        </div>
      )}
    </div>
  );
}
