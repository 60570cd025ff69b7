import type { FileKind } from "./fileKinds";

export const MIN_ZOOM = 0.3;

export function maxZoomForKind(kind: FileKind | null | undefined): number {
  if (kind === "cad") return 100;
  if (kind === "html") return 1.5;
  if (kind === "image") return 40;
  return 3;
}

function round1(z: number): number {
  return Math.floor(z * 10 + 0.5) / 10;
}

export function stepZoom(kind: FileKind | null | undefined, z: number, d: number): number {
  const max = maxZoomForKind(kind);
  if (kind === "image" && (z > 3 || (z === 3 && d > 0))) {
    const n = d > 0 ? z * 1.15 : z / 1.15;
    if (n < 3) return 3;
    return Math.min(max, round1(n));
  }
  return Math.min(max, Math.max(MIN_ZOOM, round1(z + d)));
}
