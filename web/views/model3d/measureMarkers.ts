// The measurement's markers: a sphere per point and a line between two, drawn over everything.
import * as THREE from "three";
import type { Point3 } from "./MeasureOverlay";

const COLOUR = 0x7bc043;

export function measureMarkers(points: readonly Point3[], diagonal: number): THREE.Group {
  const group = new THREE.Group();
  const radius = 0.006 * (diagonal > 0 ? diagonal : 1);
  const material = new THREE.MeshBasicMaterial({ color: COLOUR, depthTest: false });
  for (const p of points) {
    const sphere = new THREE.Mesh(new THREE.SphereGeometry(radius, 16, 12), material);
    sphere.position.set(p.x, p.y, p.z);
    sphere.renderOrder = 999;
    group.add(sphere);
  }
  if (points.length === 2) {
    const geometry = new THREE.BufferGeometry().setFromPoints(points.map((p) => new THREE.Vector3(p.x, p.y, p.z)));
    const line = new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: COLOUR, depthTest: false }));
    line.renderOrder = 998;
    group.add(line);
  }
  return group;
}

export function disposeGroup(group: THREE.Object3D | null): void {
  group?.traverse((o) => {
    const m = o as THREE.Mesh;
    m.geometry?.dispose();
    const mat = m.material as THREE.Material | THREE.Material[] | undefined;
    if (Array.isArray(mat)) mat.forEach((x) => x.dispose());
    else mat?.dispose();
  });
}
