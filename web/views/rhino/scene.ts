// The three.js scene of a converted Rhino model.
import * as THREE from "three";
import { linearColor } from "../../base/linearColor";
import { createOrbitScene, formatDimension, type OrbitScene } from "../../base/orbitScene";
import type { RhinoPart, RhinoResult } from "./convert";

const LIGHT_GREY = 0xd6d6d2;

// A dark mesh would read as a silhouette; curves and points keep their colour.
export function meshColor(color: readonly [number, number, number]): number {
  const [r, g, b] = color;
  const hex = (r << 16) | (g << 8) | b;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 40 ? LIGHT_GREY : hex;
}

const hexOf = ([r, g, b]: readonly [number, number, number]) => (r << 16) | (g << 8) | b;

export function sizeText(dimensions: readonly number[], units: string): string {
  const text = dimensions.map(formatDimension).join(" × ");
  return units ? `${text} ${units}` : text;
}

function partObject(part: RhinoPart): THREE.Object3D {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(part.position, 3));
  if (part.kind === "mesh") {
    geometry.setIndex(new THREE.BufferAttribute(part.index ?? new Uint32Array(0), 1));
    if (part.normal) geometry.setAttribute("normal", new THREE.BufferAttribute(part.normal, 3));
    else geometry.computeVertexNormals();
    const material = new THREE.MeshStandardMaterial({
      color: linearColor(meshColor(part.color)),
      roughness: 0.85,
      metalness: 0,
      side: THREE.DoubleSide,
      polygonOffset: true,
      polygonOffsetFactor: 1,
      polygonOffsetUnits: 1,
    });
    const mesh = new THREE.Mesh(geometry, material);
    const edges = new THREE.LineSegments(
      new THREE.EdgesGeometry(geometry, 30),
      new THREE.LineBasicMaterial({ color: linearColor(0x5f6368), transparent: true, opacity: 0.5 }),
    );
    mesh.add(edges);
    return mesh;
  }
  if (part.kind === "lines") return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: linearColor(hexOf(part.color)) }));
  return new THREE.Points(geometry, new THREE.PointsMaterial({ color: linearColor(hexOf(part.color)), size: 4, sizeAttenuation: false }));
}

export interface RhinoScene extends OrbitScene {
  dimensions: [number, number, number];
}

export function buildRhinoScene(container: HTMLElement, result: RhinoResult): RhinoScene {
  const stage = createOrbitScene(container, { fov: 40, directionalIntensity: 2.5, fitDirection: [1, 0.8, 1.4], fitMargin: 1.05 });
  for (const part of result.parts) stage.group.add(partObject(part));
  stage.group.updateMatrixWorld(true);
  const box = stage.box();
  const size = box.getSize(new THREE.Vector3());
  if (box.isEmpty() || ![size.x, size.y, size.z].every(Number.isFinite)) {
    stage.dispose();
    throw new Error("rhinoEmpty");
  }
  stage.fit();
  // The group turns the file's z up: its y on screen is the file's z, its z on screen the file's −y.
  return { ...stage, dimensions: [size.x, size.z, size.y] };
}
