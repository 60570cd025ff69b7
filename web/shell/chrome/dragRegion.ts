import { invokeCommand } from "../ipc";

// Elements carrying this attribute move the window when pressed (the element itself, not its children
// unless they carry it too); a double click toggles maximise.
export const DRAG_REGION_ATTR = "data-vesk-drag-region";

let installed = false;

function onMouseDown(e: MouseEvent): void {
  if (e.button !== 0) return;
  const target = e.target;
  if (!(target instanceof Element)) return;
  const attr = target.getAttribute(DRAG_REGION_ATTR);
  if (attr === null || attr === "false") return;
  if (e.detail === 2) {
    void invokeCommand("plugin:window|internal_toggle_maximize").catch(() => {});
    return;
  }
  if (e.detail > 2) return;
  e.preventDefault();
  void invokeCommand("plugin:window|start_dragging").catch(() => {});
}

export function installDragRegions(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener("mousedown", onMouseDown);
}
