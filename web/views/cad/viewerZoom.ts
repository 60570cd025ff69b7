// The zoom arithmetic of the CAD view: zoom 1 is the fitted view, zoom z shows the base width / z.

export const CAD_MIN_ZOOM = 0.3;
export const CAD_MAX_ZOOM = 100;
const SLACK = 0.000001;

export interface CameraFrame {
  left: number;
  right: number;
  zoom: number;
}

export function currentZoom(baseWidth: number, camera: CameraFrame): number {
  return (baseWidth * camera.zoom) / (camera.right - camera.left);
}

// What the follower does with a camera change: the zoom to report (or none) and a width to snap back to.
export function followZoom(baseWidth: number, camera: CameraFrame, hostZoom: number): { report: number | null; snapWidth: number | null } {
  const z = currentZoom(baseWidth, camera);
  if (!Number.isFinite(z) || z <= 0) return { report: null, snapWidth: null };
  const clamped = Math.min(CAD_MAX_ZOOM, Math.max(CAD_MIN_ZOOM, Math.round(z * 100) / 100));
  const report = Math.abs(clamped - hostZoom) > 0.005 ? clamped : null;
  const out = z < CAD_MIN_ZOOM - SLACK || z > CAD_MAX_ZOOM + SLACK;
  return { report, snapWidth: out ? baseWidth / Math.min(CAD_MAX_ZOOM, Math.max(CAD_MIN_ZOOM, z)) : null };
}

export type CadAction = { kind: string; dx?: number; dy?: number; factor?: number };

// The viewer control's camera step: a new centre and visible width, within the view's zoom range.
export function cadCameraStep(
  action: CadAction,
  camera: CameraFrame & { x: number; y: number },
  baseWidth: number,
): { x: number; y: number; width: number } | "fit" {
  if (action.kind === "fit") return "fit";
  if (action.kind !== "pan" && action.kind !== "zoom") throw new Error("2D CAD supports fit, pan and zoom");
  const w = (camera.right - camera.left) / camera.zoom;
  let width = w;
  let { x, y } = camera;
  if (action.kind === "zoom") {
    const f = action.factor;
    if (f === undefined || !(f >= 0.1 && f <= 10)) throw new Error("Zoom factor must be 0.1–10");
    width = w / f;
  } else {
    x += action.dx ?? 0;
    y += action.dy ?? 0;
  }
  width = Math.min(baseWidth / CAD_MIN_ZOOM, Math.max(baseWidth / CAD_MAX_ZOOM, width));
  return { x, y, width };
}
