import { useSyncExternalStore } from "react";

const PROBE = "VeskWMillı中";

// Whether the web view renders `family`: text set in it (falling back to monospace) measures differently
// from plain monospace.
export function isFontAvailable(family: string): boolean {
  try {
    const canvas = document.createElement("canvas");
    const ctx = canvas.getContext("2d");
    if (!ctx) return false;
    ctx.font = "72px monospace";
    const base = ctx.measureText(PROBE).width;
    ctx.font = `72px "${family.replace(/"/g, '\\"')}", monospace`;
    return Math.abs(ctx.measureText(PROBE).width - base) > 0.5;
  } catch {
    return false;
  }
}

let scriptFont: boolean | null = null;
let measureQueued = false;
const watchers = new Set<() => void>();

// "Snell Roundhand", measured once per page.
export function hasScriptFont(): boolean {
  if (scriptFont === null) scriptFont = isFontAvailable("Snell Roundhand");
  return scriptFont;
}

// The first text the page measures brings the web view's fonts up (fontconfig, fallbacks for the CJK
// character of the probe), which took a good part of the start-up when the wordmark of the first screen
// asked before anything was drawn. The components of the first screen ask here instead: the face counts
// as missing, as it is on almost every Linux desktop, until the measurement made once the first frame is
// out; a machine that has it then switches the wordmark to its script form.
export function useScriptFont(): boolean {
  return useSyncExternalStore(watchScriptFont, knownScriptFont, knownScriptFont);
}

function knownScriptFont(): boolean {
  return scriptFont ?? false;
}

function watchScriptFont(changed: () => void): () => void {
  watchers.add(changed);
  queueMeasure();
  return () => watchers.delete(changed);
}

function queueMeasure(): void {
  if (measureQueued || scriptFont !== null) return;
  measureQueued = true;
  const measure = () => {
    hasScriptFont();
    for (const changed of [...watchers]) changed();
  };
  // A timer set from a frame callback runs once that frame has been drawn.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(measure, 0));
  else setTimeout(measure, 0);
}
