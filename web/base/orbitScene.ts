// The orbiting three.js stage the Rhino and Blender previews share: renderer, lights, camera, orbit controls,
// fit, resize, camera commands and a dispose that releases the GPU context at once.
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { linearColor } from "./linearColor";
import { captureCanvas, type ViewerCommand } from "./viewerControl";
import { frameDraw } from "./frameDraw";
import { holdPageCompositing } from "./pageCompositing";

export interface OrbitSceneOptions {
  fov: number;
  directionalIntensity: number;
  // The camera's side of the model when fitting, and the margin on the fitted distance.
  fitDirection: [number, number, number];
  fitMargin: number;
}

export interface OrbitScene {
  scene: THREE.Scene;
  // The model's group, turned by −90° about x: files with z up show it up on screen.
  group: THREE.Group;
  renderer: THREE.WebGLRenderer;
  camera: THREE.PerspectiveCamera;
  controls: OrbitControls;
  box: () => THREE.Box3;
  fit: () => void;
  render: () => void;
  act: (command: { action: string; x: number; y: number; factor?: number }) => void;
  inspect: () => Record<string, unknown>;
  capture: () => string;
  dispose: () => void;
}

export function createOrbitScene(container: HTMLElement, options: OrbitSceneOptions): OrbitScene {
  const releaseCompositing = holdPageCompositing();
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: false });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.ACESFilmicToneMapping;
  renderer.setClearColor(0x000000, 0);
  container.appendChild(renderer.domElement);
  renderer.domElement.style.display = "block";

  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(linearColor(0xffffff), linearColor(0xb0b5bf), 2.2));
  const sun = new THREE.DirectionalLight(linearColor(0xffffff), options.directionalIntensity);
  sun.position.set(1, 2, 3);
  scene.add(sun);
  const group = new THREE.Group();
  group.rotation.x = -Math.PI / 2;
  scene.add(group);

  const camera = new THREE.PerspectiveCamera(options.fov, 1, 0.01, 10_000);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.screenSpacePanning = true;
  // A capture draws at once, since the canvas keeps nothing between frames.
  const { draw: render, drawNow: renderNow, cancel: cancelDraw } = frameDraw(() => renderer.render(scene, camera));
  controls.addEventListener("change", render);

  const resize = () => {
    const w = Math.max(1, container.clientWidth);
    const h = Math.max(1, container.clientHeight);
    renderer.setSize(w, h, false);
    renderer.domElement.style.width = "100%";
    renderer.domElement.style.height = "100%";
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    render();
  };
  const observer = new ResizeObserver(resize);
  observer.observe(container);
  resize();

  const box = () => new THREE.Box3().setFromObject(group);
  const fit = () => {
    const b = box();
    const centre = b.getCenter(new THREE.Vector3());
    const r = Math.max(b.getSize(new THREE.Vector3()).length() / 2, 0.000001);
    const half = Math.atan(Math.tan(THREE.MathUtils.degToRad(options.fov / 2)) * Math.min(1, camera.aspect));
    const d = (r / Math.sin(half)) * options.fitMargin;
    const dir = new THREE.Vector3(...options.fitDirection).normalize();
    camera.position.copy(centre).addScaledVector(dir, d);
    camera.near = Math.max(r / 10_000, 0.0001);
    camera.far = d + 100 * r;
    camera.updateProjectionMatrix();
    controls.target.copy(centre);
    controls.minDistance = r / 1000;
    controls.maxDistance = 20 * d;
    controls.update();
    render();
  };

  // Orbit turns the camera about the target by x and y radians (the agent's units, as in the 3D model view);
  // pan moves it by x and y model units in the screen plane; zoom divides the distance by the factor.
  const act = (a: { action: string; x: number; y: number; factor?: number }) => {
    const target = controls.target;
    if (a.action === "fit") fit();
    else if (a.action === "orbit") {
      const offset = camera.position.clone().sub(target);
      const s = new THREE.Spherical().setFromVector3(offset);
      s.theta += a.x;
      s.phi = THREE.MathUtils.clamp(s.phi + a.y, 0.000001, Math.PI - 0.000001);
      camera.position.copy(target).add(new THREE.Vector3().setFromSpherical(s));
      camera.lookAt(target);
    } else if (a.action === "pan") {
      const right = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 0).multiplyScalar(a.x);
      const up = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 1).multiplyScalar(a.y);
      camera.position.add(right).add(up);
      target.add(right).add(up);
    } else if (a.action === "zoom") {
      const offset = camera.position.clone().sub(target).divideScalar(a.factor ?? 1);
      camera.position.copy(target).add(offset);
    } else throw new Error(`Unknown viewer action: ${a.action}`);
    controls.update();
    render();
  };

  const inspect = () => {
    const xyz = (v: THREE.Vector3) => [v.x, v.y, v.z];
    return { camera: { position: xyz(camera.position), target: xyz(controls.target), fov: camera.fov } };
  };

  let disposed = false;
  const dispose = () => {
    if (disposed) return;
    disposed = true;
    observer.disconnect();
    controls.removeEventListener("change", render);
    cancelDraw();
    controls.dispose();
    scene.traverse((o) => {
      const mesh = o as THREE.Mesh;
      mesh.geometry?.dispose();
      const materials = Array.isArray(mesh.material) ? mesh.material : mesh.material ? [mesh.material] : [];
      for (const m of materials) {
        (m as THREE.MeshStandardMaterial).map?.dispose();
        m.dispose();
      }
    });
    renderer.dispose();
    renderer.forceContextLoss();
    renderer.domElement.remove();
    releaseCompositing();
  };

  return {
    scene,
    group,
    renderer,
    camera,
    controls,
    box,
    fit,
    render,
    act,
    inspect,
    capture: () => {
      renderNow();
      return captureCanvas(renderer.domElement);
    },
    dispose,
  };
}

// A model dimension as the previews print it: no decimals from 100 up, one from 10 up, else three significant
// digits; a decimal point followed only by zeros goes.
export function formatDimension(value: number): string {
  const text = value >= 100 ? value.toFixed(0) : value >= 10 ? value.toFixed(1) : value.toPrecision(3);
  return text.replace(/\.0+$/, "");
}

export type { ViewerCommand };
