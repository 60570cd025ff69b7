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

// "Snell Roundhand", measured once per page.
export function hasScriptFont(): boolean {
  if (scriptFont === null) scriptFont = isFontAvailable("Snell Roundhand");
  return scriptFont;
}
