// Ctrl+S / Cmd+S reaches the shell's save only after the editor has published its last edit: the
// editor stops the first key-down and sends an identical one a frame later.

import { nextFrame } from "./nextFrame";

export function isSaveShortcut(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "s";
}

export function redispatchSaveShortcut(e: KeyboardEvent, cancelled: () => boolean, target: EventTarget = window): void {
  const init: KeyboardEventInit = { key: e.key, code: e.code, metaKey: e.metaKey, ctrlKey: e.ctrlKey, bubbles: true, cancelable: true };
  const send = () => {
    if (!cancelled()) target.dispatchEvent(new KeyboardEvent("keydown", init));
  };
  nextFrame(() => setTimeout(send, 0));
}
