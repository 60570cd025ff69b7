// The yardstick of bench/model_open.mjs: the plainest three.js viewer of a model, its renderer made at page
// load, the file fetched whole, parsed by three.js's own loader, fitted and drawn once.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { STLLoader } from "three/examples/jsm/loaders/STLLoader.js";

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

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));

// Milliseconds from the request to the first frame that holds the model, and to the ends of the read and
// the parse on the way.
async function openModel(url: string): Promise<{ ms: number; read: number; parsed: number }> {
  const t0 = performance.now();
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
  return { ms: (await frame()) - t0, read, parsed };
}

(window as unknown as { openModel: typeof openModel }).openModel = openModel;
