import { invokeCommand } from "../../base/ipc";

// Elements carrying this attribute move the window when dragged (the element itself, not its children
// unless they carry it too); a double click toggles maximise.
export const DRAG_REGION_ATTR = "data-vesk-drag-region";

// The move is handed to the window manager only once the pointer travels while pressed: a move begun on
// the press itself takes the pointer away, and the second click of a double click never arrives.
const DRAG_THRESHOLD_PX = 3;

let installed = false;
let pressedAt: { x: number; y: number } | null = null;

function inDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const attr = target.getAttribute(DRAG_REGION_ATTR);
  return attr !== null && attr !== "false";
}

function onMouseDown(e: MouseEvent): void {
  pressedAt = null;
  if (e.button !== 0 || !inDragRegion(e.target)) return;
  if (e.detail === 2) {
    void invokeCommand("plugin:window|internal_toggle_maximize").catch(() => {});
    return;
  }
  if (e.detail > 2) return;
  e.preventDefault();
  pressedAt = { x: e.screenX, y: e.screenY };
}

function onMouseMove(e: MouseEvent): void {
  if (!pressedAt) return;
  if ((e.buttons & 1) === 0) {
    pressedAt = null;
    return;
  }
  if (Math.abs(e.screenX - pressedAt.x) + Math.abs(e.screenY - pressedAt.y) < DRAG_THRESHOLD_PX) return;
  pressedAt = null;
  void invokeCommand("plugin:window|start_dragging").catch(() => {});
}

function onMouseUp(): void {
  pressedAt = null;
}

export function installDragRegions(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener("mousedown", onMouseDown);
  document.addEventListener("mousemove", onMouseMove);
  document.addEventListener("mouseup", onMouseUp);
}
