// The bare viewer's code, loaded when a model is opened (see main.ts).
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { STLLoader } from "three/examples/jsm/loaders/STLLoader.js";

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));

// Milliseconds from t0 to the first frame that holds the model, and to the ends of the set-up (code and
// renderer), the read and the parse on the way.
export async function show(url: string, t0: number): Promise<{ ms: number; setup: number; read: number; parsed: number }> {
  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(devicePixelRatio);
  renderer.setSize(innerWidth, innerHeight);
  renderer.setClearColor(0xf3f2ee, 1);
  document.body.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(0xffffff, 0x666666, 2.5));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(1, 2, 3);
  scene.add(sun);
  const camera = new THREE.PerspectiveCamera(45, innerWidth / innerHeight, 0.1, 1000);
  const setup = performance.now() - t0;
  const bytes = await (await fetch(url)).arrayBuffer();
  const read = performance.now() - t0;
  let model: THREE.Object3D;
  if (url.endsWith(".stl")) {
    const geometry = new STLLoader().parse(bytes);
    model = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ color: 0xc8c8c8, flatShading: true, side: THREE.DoubleSide }));
    model.rotation.x = -Math.PI / 2;
  } else {
    model = (await new GLTFLoader().parseAsync(bytes, "")).scene;
  }
  const parsed = performance.now() - t0;
  scene.add(model);
  model.updateMatrixWorld(true);
  const sphere = new THREE.Box3().setFromObject(model).getBoundingSphere(new THREE.Sphere());
  const d = sphere.radius / Math.sin(THREE.MathUtils.degToRad(22.5));
  camera.position.copy(sphere.center).add(new THREE.Vector3(-1.5, 2, 3).normalize().multiplyScalar(d));
  camera.near = Math.max(d - 3 * sphere.radius, sphere.radius / 1000);
  camera.far = d + 10 * sphere.radius;
  camera.updateProjectionMatrix();
  camera.lookAt(sphere.center);
  renderer.render(scene, camera);
  return { ms: (await frame()) - t0, setup, read, parsed };
}
