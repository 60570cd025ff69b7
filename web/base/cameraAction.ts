// Camera commands as the outside agent sends them, in either spelling the shell has used ({action, x, y,
// factor} or {kind, dx, dy, factor}), checked the same way for every 3D view.
import type { ViewerCommand } from "./viewerControl";

export interface CameraAction {
  action: "fit" | "orbit" | "pan" | "zoom" | string;
  x: number;
  y: number;
  factor?: number;
}

export const ZOOM_REFUSED = "Zoom factor must be 0.1–10";

export function cameraAction(command: ViewerCommand | Record<string, unknown>): CameraAction {
  const c = command as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" ? v : undefined);
  const action = typeof c.action === "string" ? c.action : typeof c.kind === "string" ? c.kind : "";
  const out: CameraAction = { action, x: num(c.x) ?? num(c.dx) ?? 0, y: num(c.y) ?? num(c.dy) ?? 0 };
  const factor = num(c.factor);
  if (factor !== undefined) out.factor = factor;
  if (action === "zoom" && (factor === undefined || !(factor >= 0.1 && factor <= 10))) throw new Error(ZOOM_REFUSED);
  return out;
}
