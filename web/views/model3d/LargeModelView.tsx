import { useCallback, useEffect, useRef, useState } from "react";
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { debugLog } from "../../base/debugLog";
import { observeThemeChanges, skinBaseColor } from "../../base/theme";
import { captureCanvas, registerViewerControl } from "../../base/viewerControl";
import { useTranslator } from "../../document/language";
import { MeasureOverlay, type Point3 } from "./MeasureOverlay";
import { disposeGroup, measureMarkers } from "./measureMarkers";
import { baseNameOf } from "./routing";
import { INVALID } from "./large/growable";
import { parseLargeModel, partGeometry, streamGltf } from "./large/largeModel";
import { cameraAction } from "../../base/cameraAction";
import posx from "../../../assets/envmap/posx.png?url";
import negx from "../../../assets/envmap/negx.png?url";
import posy from "../../../assets/envmap/posy.png?url";
import negy from "../../../assets/envmap/negy.png?url";
import posz from "../../../assets/envmap/posz.png?url";
import negz from "../../../assets/envmap/negz.png?url";
import { frameDraw } from "../../base/frameDraw";
import { holdPageCompositing } from "../../base/pageCompositing";

export interface LargeModelViewProps {
  path: string;
  url: string;
  size: number;
  format: string;
  unit: string;
  zUp: boolean;
  onReady: () => void;
  onFailed: (message: string) => void;
}

const FOV = 45;

function background(): THREE.Color {
  const c = skinBaseColor();
  return c ? new THREE.Color(`rgb(${c[0]}, ${c[1]}, ${c[2]})`) : new THREE.Color(0xf3f2ee);
}

interface Scene {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  controls: OrbitControls;
  model: THREE.Object3D;
  sphere: THREE.Sphere;
  markers: THREE.Group | null;
  pick: ((x: number, y: number) => Point3 | null) | null;
  render: () => void;
}

// Models over the classic view's size: read in ranges, parsed while they stream, drawn with three.js.
export function LargeModelView({ path, url, size, format, unit, zUp, onReady, onFailed }: LargeModelViewProps) {
  const t = useTranslator();
  useEffect(() => holdPageCompositing(), []);
  const holder = useRef<HTMLDivElement>(null);
  const [progress, setProgress] = useState(0);
  const [loading, setLoading] = useState(true);
  const [extent, setExtent] = useState<Point3 | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [points, setPoints] = useState<Point3[]>([]);
  const [pickable, setPickable] = useState(true);
  const shown = useRef<Scene | null>(null);
  const measuringRef = useRef(false);
  measuringRef.current = measuring;
  const callbacks = useRef({ onReady, onFailed });
  callbacks.current = { onReady, onFailed };

  useEffect(() => {
    let live = true;
    let worker: Worker | null = null;
    let unregister: (() => void) | null = null;
    let stopTheme: (() => void) | null = null;
    let observer: ResizeObserver | null = null;
    const name = baseNameOf(path);
    const host = holder.current!;
    const renderer = new THREE.WebGLRenderer({ antialias: true });
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setClearColor(background(), 1);
    host.appendChild(renderer.domElement);
    const scene = new THREE.Scene();
    scene.add(new THREE.HemisphereLight(0xffffff, 0x8a8a84, 1.6));
    const camera = new THREE.PerspectiveCamera(FOV, 1, 0.1, 1000);
    const light = new THREE.DirectionalLight(0xffffff, 1.4);
    light.position.set(0.3, 0.4, 1);
    camera.add(light);
    scene.add(camera);
    const up = zUp ? new THREE.Vector3(0, 0, 1) : new THREE.Vector3(0, 1, 0);
    camera.up.copy(up);
    const controls = new OrbitControls(camera, renderer.domElement);
    // Fitting and capturing draw at once (the capture reads the canvas right after).
    const { draw: render, drawNow: renderNow, cancel: cancelDraw } = frameDraw(() => renderer.render(scene, camera));
    controls.addEventListener("change", render);
    const resize = () => {
      const w = host.clientWidth;
      const h = host.clientHeight;
      if (!w || !h) return;
      renderer.setSize(w, h);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      render();
    };
    observer = new ResizeObserver(resize);
    observer.observe(host);
    resize();
    stopTheme = observeThemeChanges(() => {
      renderer.setClearColor(background(), 1);
      render();
    });
    const disposables: { dispose(): void }[] = [];

    const fail = (text: string) => {
      if (!live) return;
      debugLog("3d large FAILED:", name, text);
      callbacks.current.onFailed(text);
    };

    (async () => {
      let model: THREE.Object3D;
      let triangles = 0;
      if (format === "glb" || format === "gltf") {
        const env = new THREE.CubeTextureLoader().load([posx, negx, posy, negy, posz, negz]);
        disposables.push(env);
        scene.environment = env;
        scene.environmentIntensity = 1.35;
        model = await streamGltf(url, path, format, size, (p) => live && setProgress(p));
        model.traverse((o) => {
          const g = (o as THREE.Mesh).geometry;
          if ((o as THREE.Mesh).isMesh && g) triangles += (g.index ? g.index.count : g.attributes.position!.count) / 3;
        });
      } else {
        const result = await parseLargeModel(url, size, format, (p) => live && setProgress(p), (w) => (worker = w));
        worker = null;
        const bytes = result.parts.reduce((n, p) => n + p.positions.byteLength, 0);
        debugLog("3d large: parsed", name, result.parts.length, "parts", Math.round(bytes / 1e6), "MB positions");
        const colours = result.parts.some((p) => p.colors);
        const material = new THREE.MeshStandardMaterial({
          flatShading: true,
          roughness: 0.85,
          metalness: 0,
          side: THREE.DoubleSide,
          color: colours ? 0xffffff : 0xc8c8c8,
          vertexColors: colours,
        });
        disposables.push(material);
        const group = new THREE.Group();
        for (const part of result.parts) group.add(new THREE.Mesh(partGeometry(part), material));
        triangles = result.triangles;
        result.parts.length = 0;
        if (format === "stl") group.rotation.x = -Math.PI / 2;
        model = group;
      }
      if (!live) return;
      setLoading(false);
      scene.add(model);
      model.updateMatrixWorld(true);
      const box = new THREE.Box3().setFromObject(model);
      if (box.isEmpty()) throw INVALID;
      const sphere = box.getBoundingSphere(new THREE.Sphere());
      const size3 = box.getSize(new THREE.Vector3());
      setExtent({ x: size3.x, y: size3.y, z: size3.z });
      const fit = () => {
        const dir = (zUp ? new THREE.Vector3(-1.5, -3, 2) : new THREE.Vector3(-1.5, 2, 3)).normalize();
        const r = sphere.radius || 1;
        const d = r / Math.sin(THREE.MathUtils.degToRad(FOV / 2));
        camera.position.copy(sphere.center).addScaledVector(dir, d);
        camera.up.copy(up);
        camera.near = Math.max(d - 3 * r, r / 1000);
        camera.far = d + 10 * r;
        camera.updateProjectionMatrix();
        controls.target.copy(sphere.center);
        controls.update();
        renderNow();
      };
      fit();
      const s: Scene = { renderer, scene, camera, controls, model, sphere, markers: null, pick: null, render };
      s.pick = gpuPicker(s);
      setPickable(s.pick !== null);
      shown.current = s;
      unregister = registerViewerControl({
        path,
        inspect: () => {
          const xyz = (v: THREE.Vector3) => ({ x: v.x, y: v.y, z: v.z });
          return {
            type: "model3d",
            mode: "large",
            unit: unit || null,
            size: xyz(size3),
            triangles,
            bounds: { min: xyz(box.min), max: xyz(box.max) },
            camera: { eye: xyz(camera.position), center: xyz(controls.target), up: xyz(camera.up) },
          };
        },
        capture: () => {
          renderNow();
          return captureCanvas(renderer.domElement);
        },
        act: (command) => {
          const a = cameraAction(command);
          const target = controls.target;
          if (a.action === "fit") fit();
          else if (a.action === "orbit") {
            const toY = new THREE.Quaternion().setFromUnitVectors(up, new THREE.Vector3(0, 1, 0));
            const offset = camera.position.clone().sub(target).applyQuaternion(toY);
            const sph = new THREE.Spherical().setFromVector3(offset);
            sph.theta -= a.x;
            sph.phi = THREE.MathUtils.clamp(sph.phi - a.y, 0.01, Math.PI - 0.01);
            offset.setFromSpherical(sph).applyQuaternion(toY.invert());
            camera.position.copy(target).add(offset);
          } else if (a.action === "pan") {
            const d = camera.position.distanceTo(target);
            const right = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 0);
            const upAxis = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 1);
            const move = right.multiplyScalar(-a.x * d * 0.001).add(upAxis.multiplyScalar(a.y * d * 0.001));
            camera.position.add(move);
            target.add(move);
          } else if (a.action === "zoom") {
            camera.position.copy(target).add(camera.position.clone().sub(target).divideScalar(a.factor as number));
          }
          controls.update();
          render();
        },
      });
      callbacks.current.onReady();
      let held = 0;
      model.traverse((o) => {
        const g = (o as THREE.Mesh).geometry;
        if (!g) return;
        for (const attr of Object.values(g.attributes)) if ((attr as THREE.BufferAttribute).array) held++;
      });
      debugLog("3d large: rendered, CPU attribute arrays still held:", held);
      debugLog("3d loaded OK (large):", name, format, triangles, "tris");
    })().catch((err: unknown) => fail(typeof err === "string" ? err : err instanceof Error ? err.message : String(err)));

    return () => {
      live = false;
      cancelDraw();
      unregister?.();
      stopTheme?.();
      (worker as Worker | null)?.terminate();
      observer?.disconnect();
      controls.dispose();
      const s = shown.current;
      disposeGroup(s?.markers ?? null);
      scene.traverse((o) => {
        const m = o as THREE.Mesh;
        m.geometry?.dispose();
        const mat = m.material as THREE.Material | THREE.Material[] | undefined;
        if (Array.isArray(mat)) mat.forEach((x) => x.dispose());
        else mat?.dispose();
      });
      disposables.forEach((d) => d.dispose());
      shown.current = null;
      renderer.dispose();
      renderer.forceContextLoss();
      renderer.domElement.remove();
    };
  }, [path, url, size, format, unit, zUp]);

  // Markers follow the points.
  useEffect(() => {
    const s = shown.current;
    if (!s) return;
    if (s.markers) s.scene.remove(s.markers);
    disposeGroup(s.markers);
    s.markers = null;
    if (points.length) {
      s.markers = measureMarkers(points, 2 * s.sphere.radius);
      s.scene.add(s.markers);
    }
    s.render();
  }, [points]);

  // A click while measuring: pressed and released within 4 px and 600 ms.
  useEffect(() => {
    const canvas = holder.current?.querySelector("canvas");
    if (!canvas) return;
    canvas.style.cursor = measuring ? "crosshair" : "";
    if (!measuring) return;
    let down: { x: number; y: number; at: number } | null = null;
    const onDown = (e: PointerEvent) => {
      if (e.button === 0) down = { x: e.clientX, y: e.clientY, at: performance.now() };
    };
    const onUp = (e: PointerEvent) => {
      const d = down;
      down = null;
      if (!d || e.button !== 0 || Math.hypot(e.clientX - d.x, e.clientY - d.y) > 4 || performance.now() - d.at > 600) return;
      const s = shown.current;
      if (!s?.pick) return;
      const rect = canvas.getBoundingClientRect();
      const hit = s.pick(e.clientX - rect.left, e.clientY - rect.top);
      if (hit) setPoints((old) => (old.length >= 2 ? [hit] : [...old, hit]));
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setPoints([]);
      setMeasuring(false);
    };
    canvas.addEventListener("pointerdown", onDown);
    canvas.addEventListener("pointerup", onUp);
    window.addEventListener("keydown", onKey);
    return () => {
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointerup", onUp);
      window.removeEventListener("keydown", onKey);
    };
  }, [measuring, extent]);

  const toggle = useCallback(() => {
    setMeasuring((m) => {
      if (m) setPoints([]);
      return !m;
    });
  }, []);

  return (
    <div className="vesk-model3d" data-model3d-mode="large" style={{ position: "relative", width: "100%", height: "100%", overflow: "hidden" }}>
      <div ref={holder} style={{ position: "absolute", inset: 0 }} />
      {extent && (
        <MeasureOverlay
          size={extent}
          unit={unit || null}
          measuring={measuring}
          points={points}
          onToggleMeasure={toggle}
          measureUnavailable={!pickable}
        />
      )}
      {loading && (
        <div style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", color: "var(--muted, #777)" }}>
          {progress < 1 ? `${t("model3dLargeReading")} ${Math.round(progress * 100)}%` : t("model3dLargePreparing")}
        </div>
      )}
    </div>
  );
}

// World positions read back from the GPU: the clicked device pixel alone, drawn with a material whose
// colour is the fragment's world position, into a float target. Needs WebGL 2 with float colour buffers.
function gpuPicker(s: Scene): ((x: number, y: number) => Point3 | null) | null {
  const gl = s.renderer.getContext();
  if (!(gl instanceof WebGL2RenderingContext) || !gl.getExtension("EXT_color_buffer_float")) return null;
  const target = new THREE.WebGLRenderTarget(1, 1, { type: THREE.FloatType, format: THREE.RGBAFormat });
  const material = new THREE.ShaderMaterial({
    side: THREE.DoubleSide,
    vertexShader: "varying vec3 vWorld; void main() { vec4 w = modelMatrix * vec4(position, 1.0); vWorld = w.xyz; gl_Position = projectionMatrix * viewMatrix * w; }",
    fragmentShader: "varying vec3 vWorld; void main() { gl_FragColor = vec4(vWorld, 1.0); }",
  });
  const out = new Float32Array(4);
  return (x, y) => {
    const { renderer, scene, camera } = s;
    const ratio = renderer.getPixelRatio();
    const canvas = renderer.domElement;
    const fullW = canvas.width;
    const fullH = canvas.height;
    camera.setViewOffset(fullW, fullH, Math.floor(x * ratio), Math.floor(y * ratio), 1, 1);
    const oldMaterial = scene.overrideMaterial;
    const oldClear = renderer.getClearColor(new THREE.Color());
    const oldAlpha = renderer.getClearAlpha();
    const markersVisible = s.markers?.visible;
    if (s.markers) s.markers.visible = false;
    scene.overrideMaterial = material;
    renderer.setRenderTarget(target);
    renderer.setClearColor(0x000000, 0);
    renderer.clear();
    renderer.render(scene, camera);
    renderer.readRenderTargetPixels(target, 0, 0, 1, 1, out);
    renderer.setRenderTarget(null);
    renderer.setClearColor(oldClear, oldAlpha);
    scene.overrideMaterial = oldMaterial;
    if (s.markers && markersVisible !== undefined) s.markers.visible = markersVisible;
    camera.clearViewOffset();
    s.render();
    return out[3]! > 0.5 ? { x: out[0]!, y: out[1]!, z: out[2]! } : null;
  };
}
